import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { CONNECTIONS_CACHE_KEY, useSshStore, type SshConnection } from './store'
import { checkCredential, checkForm, credentialRecord, emptyForm, formOf, recordOf } from './form'

const conn = (id: string, name: string, auth: SshConnection['auth'] = { method: 'agent' }): SshConnection => ({
  id, node_id: null, name, host: 'h', port: 22, username: 'u', remote_dir: null, auth, extra_args: [],
  created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z',
})

describe('ssh form', () => {
  it('keeps a stored password when the field is left blank', () => {
    const f = formOf(conn('a', 'web', { method: 'password', password_set: true }))
    const { connection, secrets } = recordOf(f)
    expect(connection.auth).toEqual({ method: 'password', password_set: true })
    expect(secrets).toEqual({})
  })
  it('saves a bad port as 22 and splits extra arguments at runs of blanks', () => {
    const f = { ...emptyForm(), name: ' n ', host: ' h ', username: 'u', port: 'abc', extraArgs: '-o   A=1 \n -v' }
    const { connection } = recordOf(f, () => 'new-id', '2026-02-02T00:00:00Z')
    expect(connection).toMatchObject({ id: 'new-id', name: 'n', host: 'h', port: 22, extra_args: ['-o', 'A=1', '-v'], remote_dir: null })
  })
  it('names the first missing field', () => {
    expect(checkForm(emptyForm())).toBe('Name, host, and username are required')
    const base = { ...emptyForm(), name: 'n', host: 'h', username: 'u' }
    expect(checkForm({ ...base, method: 'key_file' })).toBe('A private key path is required for key-file auth')
    expect(checkForm({ ...base, method: 'key_stored' })).toBe('Paste or load a private key to store in the cluster')
    expect(checkForm({ ...base, method: 'saved_key' })).toBe('Choose a saved credential, or add one first')
    expect(checkForm(base)).toBeNull()
  })
})

describe('ssh store', () => {
  beforeEach(freshPinia)

  it('completes a save on its event and keeps the list sorted and cached', async () => {
    const core = fakeCore()
    const ssh = useSshStore()
    const pending = ssh.save(conn('b', 'beta'), { password: 'pw' })
    await flush()
    expect(core.named('ssh_save')[0].args).toMatchObject({ password: 'pw', passphrase: null, privateKey: null, nodeId: null })
    ssh.onSshConnectionSaved({ node_id: 'n', connection: conn('b', 'beta') })
    ssh.onSshConnectionSaved({ node_id: 'n', connection: conn('a', 'alpha') })
    expect(await pending).toEqual({ ok: true, value: conn('b', 'beta') })
    expect(ssh.connections.map((c) => c.name)).toEqual(['alpha', 'beta'])
    expect(JSON.parse(localStorage.getItem(CONNECTIONS_CACHE_KEY)!)).toHaveLength(2)
  })

  it('fails every waiting call on an SSH error', async () => {
    fakeCore()
    const ssh = useSshStore()
    const one = ssh.save(conn('a', 'a'))
    const two = ssh.connect('c')
    await flush()
    ssh.onSshError({ node_id: 'n', message: 'boom' })
    expect(await one).toEqual({ ok: false, error: 'boom' })
    expect(await two).toEqual({ ok: false, error: 'boom' })
    expect(ssh.listError).toBe('boom')
  })

  it('a command failure fails only its own call', async () => {
    fakeCore({ ssh_delete: () => { throw new Error('not connected to daemon') } })
    const ssh = useSshStore()
    expect(await ssh.remove('x')).toEqual({ ok: false, error: 'Not connected to daemon' })
  })

  it('shows the cached list at once', () => {
    localStorage.setItem(CONNECTIONS_CACHE_KEY, JSON.stringify([conn('z', 'zeta'), conn('y', 'eta')]))
    expect(useSshStore().connections.map((c) => c.name)).toEqual(['eta', 'zeta'])
  })
})

describe('ssh credential form', () => {
  const blank = { id: null, createdAt: null, name: '', kind: 'key' as const, secret: '', passphrase: '', storedPassphrase: false }
  it.each([
    [{ ...blank }, 'A credential name is required'],
    [{ ...blank, name: 'k' }, 'Paste or load a private key'],
    [{ ...blank, name: 'p', kind: 'password' as const }, 'Enter a password'],
    [{ ...blank, name: 'k', id: 'old' }, null],
  ])('checks %#', (f, problem) => expect(checkCredential(f)).toBe(problem))
  it('sends only typed secrets; a key keeps its stored passphrase flag', () => {
    const { credential, secrets } = credentialRecord({ ...blank, id: 'c1', createdAt: 't0', name: ' deploy ', storedPassphrase: true }, () => 'x', 't1')
    expect(credential).toEqual({ id: 'c1', node_id: null, name: 'deploy', kind: 'key', passphrase_set: true, created_at: 't0', updated_at: 't1' })
    expect(secrets).toEqual({})
    const pw = credentialRecord({ ...blank, name: 'p', kind: 'password', secret: 's', passphrase: 'ignored' }, () => 'n', 't')
    expect(pw.credential.passphrase_set).toBe(false)
    expect(pw.secrets).toEqual({ secret: 's' })
  })
})

describe('loading a key from a file', () => {
  beforeEach(() => {
    freshPinia()
    document.body.innerHTML = ''
  })

  it('fills the form it was asked from; read after that form was left for another, it goes nowhere', async () => {
    fakeCore()
    const { mount } = await import('@vue/test-utils')
    const { useFilesFsStore } = await import('../files/filesFs')
    const CredentialsDialog = (await import('./CredentialsDialog.vue')).default
    const NodeFilePicker = (await import('../../components/NodeFilePicker.vue')).default
    let answer!: (content: string) => void
    vi.spyOn(useFilesFsStore(), 'loadTextContent').mockImplementation(() => new Promise((r) => (answer = (content) => r({ ok: true, value: { content } } as never))))
    const w = mount(CredentialsDialog, { props: { open: true }, attachTo: document.body })
    await flush()
    const button = async (text: string) => {
      ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!.click()
      await flush()
    }
    const secret = () => document.querySelector<HTMLTextAreaElement>('[data-testid="cred-secret"]')!.value
    const pickFile = async () => {
      w.findComponent(NodeFilePicker).vm.$emit('select', '/home/u/.ssh/id_a', null)
      await flush()
    }
    await button('Add credential')
    await pickFile()
    answer('KEY A')
    await flush()
    expect(secret()).toBe('KEY A')
    await pickFile()
    await button('Back')
    await button('Add credential')
    answer('KEY A')
    await flush()
    expect(secret()).toBe('')
    w.unmount()
  })
})

describe('the SSH page', () => {
  beforeEach(() => {
    freshPinia()
    document.body.innerHTML = ''
  })

  it('a save answered after its dialog was left for a new connection leaves the new form open', async () => {
    const core = fakeCore()
    const { mount } = await import('@vue/test-utils')
    const { createMemoryHistory, createRouter } = await import('vue-router')
    const { useConnectionStore } = await import('../connection/store')
    const SshView = (await import('./SshView.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    await router.push('/ssh')
    useConnectionStore().connected = true
    const w = mount(SshView, { global: { plugins: [router] }, attachTo: document.body })
    await flush()
    const field = (id: string) => document.querySelector<HTMLInputElement>(`[data-testid="${id}"]`)
    const type = async (id: string, text: string) => {
      field(id)!.value = text
      field(id)!.dispatchEvent(new Event('input'))
      await flush()
    }
    const click = async (id: string) => {
      document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.click()
      await flush()
    }
    await click('ssh-new')
    await type('ssh-name', 'First')
    await type('ssh-host', 'one.example')
    await type('ssh-username', 'root')
    await click('ssh-save')
    const first = core.named('ssh_save')[0].args.connection as SshConnection
    // The user gives up waiting and starts another connection.
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Cancel')!.click()
    await flush()
    await click('ssh-new')
    await type('ssh-name', 'Second')
    useSshStore().onSshConnectionSaved({ connection: first })
    await flush()
    expect(field('ssh-name')?.value).toBe('Second')
    w.unmount()
  })
})
