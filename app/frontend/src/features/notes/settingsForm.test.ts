import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { chooseOption, fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useClusterStore } from '../cluster/store'
import { useNotesStore, type NotesSettingsPayload } from './store'
import NotesSettingsDialog from './NotesSettingsDialog.vue'
import { intervalArg, nodeArg, settingsNodeOptions, LOCAL_NODE } from './settingsForm'

beforeEach(() => {
  freshPinia()
  document.body.innerHTML = ''
})

describe('the notes vault settings form', () => {
  it.each([[30, 60], ['', 60], ['abc', 60], [0, 60], [600.7, 600], ['90', 90]])('interval %j is sent as %s', (typed, want) => expect(intervalArg(typed)).toBe(want))
  it('node choices: the connected one first, peers by name or id, offline ones marked', () => {
    expect(settingsNodeOptions(null)).toEqual([{ value: LOCAL_NODE, label: 'This node (connected)' }])
    expect(settingsNodeOptions({ node_id: 'a', display_name: 'laptop', peers: [{ id: 'b', display_name: 'server', connected: false }, { id: 'c' }] } as never)).toEqual([
      { value: LOCAL_NODE, label: 'laptop (connected)' }, { value: 'b', label: 'server (offline)' }, { value: 'c', label: 'c' },
    ])
    expect(nodeArg(LOCAL_NODE)).toBeNull()
    expect(nodeArg('b')).toBe('b')
  })

  const stored = (node: string | null, over: Partial<NotesSettingsPayload> = {}): NotesSettingsPayload => ({
    node_id: node, configured: true, enabled: true, local_dir: '/v', user: null, resolved_dir: '/v', bucket: 'b', endpoint: null, region: null,
    access_key_set: true, secret_key_set: true, sync_interval_secs: 300, sync_enabled: true, ...over,
  })
  function setup() {
    const core = fakeCore({
      get_notes_settings: ({ nodeId }) => void setTimeout(() => useNotesStore().onNotesSettings(stored(nodeId ?? null, { bucket: nodeId ? 'peer-bucket' : 'b' }))),
      set_notes_settings: ({ nodeId }) => void setTimeout(() => useNotesStore().onNotesSettings(stored(nodeId ?? null))),
    })
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'a', display_name: 'laptop', peers: [{ id: 'b', display_name: 'server', connected: true }, { id: 'c', display_name: 'off', connected: false }] } as never })
    return core
  }
  const q = <T extends HTMLElement>(sel: string) => document.querySelector(sel) as T
  const wait = async () => {
    await new Promise((r) => setTimeout(r, 5))
    await flush()
  }
  async function setValue(el: HTMLInputElement | HTMLElement, v: string) {
    if (el.dataset.slot === 'select-trigger') return chooseOption(el, v)
    ;(el as HTMLInputElement).value = v
    el.dispatchEvent(new Event('input'))
    await flush()
  }

  it('a stored key left blank is kept (null), a ticked clear box sends ""; the interval is at least 60', async () => {
    const core = setup()
    const w = mount(NotesSettingsDialog, { props: { open: true }, attachTo: document.body })
    await wait()
    expect(q<HTMLInputElement>('[data-testid="notes-settings-bucket"]').value).toBe('b')
    const clear = [...document.querySelectorAll('label')].find((l) => l.textContent?.includes('Clear the stored secret key'))!.querySelector<HTMLElement>('[role="checkbox"]')!
    clear.click()
    await setValue(q('[data-testid="notes-settings-interval"]'), '30')
    const b = q<HTMLButtonElement>('[data-testid="notes-settings-save"]')
    b.click()
    await wait()
    expect(core.named('set_notes_settings')[0].args).toMatchObject({ accessKey: null, secretKey: '', syncIntervalSecs: 60, nodeId: null })
    w.unmount()
  })

  it("a peer's settings are read for it; cancelling brings the page's own back; an offline node cannot be saved", async () => {
    const core = setup()
    const w = mount(NotesSettingsDialog, { props: { open: true, 'onUpdate:open': (v: boolean) => w.setProps({ open: v }) }, attachTo: document.body })
    await wait()
    await setValue(q('[data-testid="notes-settings-node"]'), 'b')
    await wait()
    expect(core.named('get_notes_settings').at(-1)!.args).toEqual({ nodeId: 'b' })
    expect(q<HTMLInputElement>('[data-testid="notes-settings-bucket"]').value).toBe('peer-bucket')
    await setValue(q('[data-testid="notes-settings-node"]'), 'c')
    expect(document.body.textContent).toContain('This node is offline. Its settings cannot be read or changed.')
    expect(q<HTMLButtonElement>('[data-testid="notes-settings-save"]').disabled).toBe(true)
    await w.setProps({ open: false })
    await wait()
    expect(core.named('get_notes_settings').at(-1)!.args).toEqual({ nodeId: null })
    expect(useNotesStore().settings?.bucket).toBe('b')
    w.unmount()
  })

  it("while a node's settings are read the form and Save wait, so the settings shown before are not saved to it", async () => {
    const core = setup()
    let answerPeer!: () => void
    core.handlers.get_notes_settings = ({ nodeId }) => {
      const answer = () => useNotesStore().onNotesSettings(stored(nodeId ?? null, { bucket: nodeId ? 'peer-bucket' : 'b' }))
      if (nodeId) answerPeer = answer
      else setTimeout(answer)
    }
    const w = mount(NotesSettingsDialog, { props: { open: true }, attachTo: document.body })
    await wait()
    const bucket = q<HTMLInputElement>('[data-testid="notes-settings-bucket"]')
    const save = q<HTMLButtonElement>('[data-testid="notes-settings-save"]')
    // The fields wait by their fieldset.
    const fields = () => bucket.closest('fieldset')!.disabled
    expect([fields(), save.disabled]).toEqual([false, false])
    await setValue(q('[data-testid="notes-settings-node"]'), 'b')
    await wait()
    expect([fields(), save.disabled]).toEqual([true, true])
    q<HTMLFormElement>('form.notes-settings').dispatchEvent(new Event('submit'))
    await wait()
    expect(core.named('set_notes_settings')).toHaveLength(0)
    answerPeer()
    await wait()
    expect([fields(), save.disabled, bucket.value]).toEqual([false, false, 'peer-bucket'])
    w.unmount()
  })
})
