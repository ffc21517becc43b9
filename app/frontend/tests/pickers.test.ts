import { beforeEach, describe, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createRouter, createMemoryHistory } from 'vue-router'
import { chooseOption, fakeCore, freshPinia, optionsOf } from './helpers'
import { breadcrumbs, fold, pickerNodeLabel, pickerRows, projectAfterSave, rankProjects, togglePicked, type ProjectFilter } from '../src/components/pickers'
import FsPickerDialog from '../src/components/FsPickerDialog.vue'
import NodeSelector from '../src/components/NodeSelector.vue'
import { useFilesFsStore, type FsEntry } from '../src/features/files/filesFs'
import ProjectSelector from '../src/components/ProjectSelector.vue'
import OsUserSelect from '../src/components/OsUserSelect.vue'
import DirectoryInput from '../src/components/DirectoryInput.vue'
import { quickNewSession } from '../src/features/sessions/newSession'
import { useProjectsStore } from '../src/features/projects/store'
import { useClusterStore } from '../src/features/cluster/store'
import type { Project } from '../src/stores/types'

beforeEach(() => freshPinia())

const proj = (id: string, extra: Partial<Project> = {}): Project => ({ id, name: id, working_dir: `/w/${id}`, ...extra })

describe('project ranking', () => {
  const base = (over: Partial<ProjectFilter> = {}): ProjectFilter => ({
    onlineNodes: new Set(['peer-up']), localNodeId: 'local', node: '', search: '',
    displayName: (p) => (p.display_name as string) || p.name, count: () => 0, lastUsed: () => 0, ...over,
  })
  const ids = (list: Project[]) => list.map((p) => p.id)

  it('ranks by use count, then last use, then name', () => {
    const counts: Record<string, number> = { b: 2, c: 2 }
    const last: Record<string, number> = { b: 5, c: 9 }
    const list = [proj('d'), proj('a'), proj('b'), proj('c')]
    expect(ids(rankProjects(list, base({ count: (id) => counts[id] ?? 0, lastUsed: (id) => last[id] ?? 0 })))).toEqual(['c', 'b', 'a', 'd'])
  })

  it('lists projects of the connected node and connected peers only, and the node filter keeps one node', () => {
    const list = [proj('here'), proj('mine', { node_id: 'local' }), proj('up', { node_id: 'peer-up' }), proj('down', { node_id: 'peer-down' })]
    expect(ids(rankProjects(list, base()))).toEqual(['here', 'mine', 'up'])
    expect(ids(rankProjects(list, base({ node: 'local' })))).toEqual(['here', 'mine'])
    expect(ids(rankProjects(list, base({ node: 'peer-up' })))).toEqual(['up'])
  })

  it('searches name, folder, description and display name without accents or case', () => {
    const list = [proj('café', { display_name: 'Coffee' }), proj('x', { working_dir: '/srv/CAFE-tools' }), proj('y', { description: 'about cafés' }), proj('z')]
    expect(ids(rankProjects(list, base({ search: '  Cafe ' })))).toEqual(['café', 'x', 'y'])
    expect(ids(rankProjects(list, base({ search: 'coffee' })))).toEqual(['café'])
    expect(fold('Ünïcödé')).toBe('unicode')
  })

  it('after a save the new project is chosen, else the last listed one', () => {
    const before = new Set(['a', 'b'])
    expect(projectAfterSave([proj('a'), proj('n'), proj('b')], before)?.id).toBe('n')
    expect(projectAfterSave([proj('a'), proj('b')], before)?.id).toBe('b')
    expect(projectAfterSave([], before)).toBeUndefined()
  })
})

describe('breadcrumbs', () => {
  it.each([
    ['/home/me', [['/', '/'], ['home', '/home'], ['me', '/home/me']]],
    ['/', [['/', '/']]],
    ['C:/Users/me', [['C:', 'C:\\'], ['Users', 'C:\\Users'], ['me', 'C:\\Users\\me']]],
    ['D:\\src', [['D:', 'D:\\'], ['src', 'D:\\src']]],
    ['', []],
  ])('%j', (path, want) => expect(breadcrumbs(path).map((c) => [c.label, c.path])).toEqual(want))
})

describe('project picker', () => {
  function setup(projects: Project[]) {
    const core = fakeCore({ load_project_usage: () => ({ b: { count: 3, last_used_at_ms: 1 } }) })
    useProjectsStore().onProjectList({ projects })
    const w = mount(ProjectSelector, { props: { modelValue: '' }, attachTo: document.body })
    return { core, w, input: w.get('[data-testid="project-search"]') }
  }

  it('typing opens the ranked list; arrows wrap; Enter picks the highlighted project without confirming', async () => {
    const { w, input, core } = setup([proj('a'), proj('b'), proj('c')])
    await flushPromises()
    expect(core.named('load_project_usage')).toHaveLength(1)
    await input.setValue('')
    await input.trigger('input')
    expect(w.findAll('[role="option"]').map((o) => o.text())).toEqual(['b', 'a', 'c'])
    await input.trigger('keydown', { key: 'ArrowUp' })
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual(['c'])
    expect(w.emitted('confirm')).toBeUndefined()
    await w.setProps({ modelValue: 'c' })
    expect((input.element as HTMLInputElement).value).toBe('c')
    // With the list closed and a project chosen, Enter confirms.
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('confirm')).toHaveLength(1)
    w.unmount()
  })

  it('on a touch pointer focus clears the field and keeps the list shut while a project is chosen', async () => {
    Object.defineProperty(navigator, 'maxTouchPoints', { value: 5, configurable: true })
    try {
      const { w, input } = setup([proj('a'), proj('b')])
      await w.setProps({ modelValue: 'a' })
      expect((input.element as HTMLInputElement).value).toBe('a')
      await input.trigger('focus')
      expect((input.element as HTMLInputElement).value).toBe('')
      expect(w.find('[data-testid="project-list"]').exists()).toBe(false)
      // The dialog refreshes the projects as it opens: the same choice does not fill the field again.
      useProjectsStore().onProjectList({ projects: [proj('a'), proj('b')] })
      await nextTick()
      expect((input.element as HTMLInputElement).value).toBe('')
      w.unmount()
    } finally {
      Object.defineProperty(navigator, 'maxTouchPoints', { value: 0, configurable: true })
    }
  })

  it('an empty result names the search text', async () => {
    const { w, input } = setup([proj('a')])
    await input.setValue('zz')
    await input.trigger('input')
    expect(w.get('[data-testid="project-list"]').text()).toBe('No projects match "zz"')
    w.unmount()
  })
})

describe('user picker', () => {
  const users = [{ username: 'zed', uid: 1001, is_system: false, home_dir: '/home/zed' }, { username: 'nohome', uid: 1002, is_system: false, home_dir: null }]
  it('the default entry stands for no user; users show their home folder', async () => {
    const w = mount(OsUserSelect, { props: { modelValue: '', users, defaultLabel: 'Node default (daemon process user)', disableWithoutHome: true } })
    const trigger = w.get('[data-testid="os-user-select"]')
    const options = await optionsOf(trigger)
    expect(options.map((o) => o.text)).toEqual(['Node default (daemon process user)', 'zed - /home/zed', 'nohome - no home dir'])
    expect(options.map((o) => o.disabled)).toEqual([false, false, true])
    await chooseOption(trigger, 'zed')
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual(['zed'])
    await chooseOption(trigger, '__vesk_daemon_process_user__')
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual([''])
  })
})

describe('folder picker', () => {
  // Node "local" has /home/me holding "src", "docs" and "a.txt"; node "peer"
  // has /srv with "data" and "b.txt". "" is the home folder.
  type Listed = { path: string; parent: string | null; entries: FsEntry[] }
  const dir = (path: string, name: string): FsEntry => ({ name, path: `${path}/${name}`, kind: 'dir', size: 0 })
  const file = (path: string, name: string): FsEntry => ({ name, path: `${path}/${name}`, kind: 'file', size: 3 })
  const trees: Record<string, Record<string, Listed>> = {
    '': {
      '': { path: '/home/me', parent: '/home', entries: [dir('/home/me', 'src'), file('/home/me', 'a.txt'), dir('/home/me', 'docs')] },
      '/home/me': { path: '/home/me', parent: '/home', entries: [dir('/home/me', 'src'), file('/home/me', 'a.txt'), dir('/home/me', 'docs')] },
      '/home/me/src': { path: '/home/me/src', parent: '/home/me', entries: [] },
    },
    peer: {
      '': { path: '/srv', parent: '/', entries: [file('/srv', 'b.txt'), dir('/srv', 'data')] },
      '/srv': { path: '/srv', parent: '/', entries: [file('/srv', 'b.txt'), dir('/srv', 'data')] },
    },
  }
  function setup() {
    const core = fakeCore({
      fs_list: ({ path, nodeId }) => {
        const fs = useFilesFsStore()
        const node = nodeId ?? ''
        const got = trees[node]?.[path ?? '']
        if (!got) return fs.onFsError({ node_id: node, path: path ?? '', message: `not a directory: ${path}` })
        fs.onFsList({ node_id: node, ...got })
      },
      fs_create_dir: ({ path, requestId }) => {
        trees[''][path] = { path, parent: '/home/me', entries: [] }
        setTimeout(() => useFilesFsStore().onFsActionResult({ node_id: '', request_id: requestId, path }))
      },
    })
    useClusterStore().handleClusterStatus({
      cluster: { node_id: 'local', display_name: 'laptop', peers: [{ id: 'peer', display_name: 'server', connected: true }] } as never,
    })
    return core
  }
  const q = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement
  const rowNames = () => [...document.querySelectorAll('[data-testid^="fs-dir-"], [data-testid^="fs-file-"]')].map((e) => `${e.querySelector('[data-icon]')?.getAttribute('data-icon')} ${e.textContent?.trim()}`)
  const click = async (el: Element | null) => {
    ;(el as HTMLElement).click()
    await flushPromises()
  }

  it('browses from the field\'s folder into a subfolder and writes the chosen folder into the field', async () => {
    const core = setup()
    const w = mount(DirectoryInput, { props: { modelValue: '/home/me' }, attachTo: document.body })
    await w.get('[data-testid="browse-directories"]').trigger('click')
    await flushPromises()
    expect(core.named('fs_list')[0].args).toEqual({ path: '/home/me', nodeId: null })
    expect(rowNames()).toEqual(['folder docs', 'folder src'])
    await click(q('fs-dir-src'))
    expect(q('fs-current').textContent).toBe('/home/me/src')
    expect(q('fs-rows').textContent?.trim()).toBe('No subdirectories')
    await click(q('fs-select'))
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual(['/home/me/src'])
    w.unmount()
  })

  it('"." is the home folder; a typed path that is no folder shows its error', async () => {
    const core = setup()
    const w = mount(DirectoryInput, { props: { modelValue: '.' }, attachTo: document.body })
    await w.get('[data-testid="browse-directories"]').trigger('click')
    await flushPromises()
    expect(core.named('fs_list')[0].args.path).toBeNull()
    expect(q('fs-current').textContent).toBe('/home/me')
    await click(document.querySelector('[aria-label="Type a path"]'))
    const field = q('fs-typed-path') as HTMLInputElement
    field.value = '/nope'
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(q('fs-error').textContent).toBe('not a directory: /nope')
    w.unmount()
  })

  it('creates a folder in the current one and goes into it', async () => {
    const core = setup()
    const w = mount(FsPickerDialog, { props: { open: true }, attachTo: document.body })
    await flushPromises()
    await click(q('fs-new-folder-start'))
    const field = q('fs-new-folder-name') as HTMLInputElement
    field.value = ' made '
    field.dispatchEvent(new Event('input'))
    await nextTick()
    await click(q('fs-new-folder-create'))
    await new Promise((r) => setTimeout(r, 0))
    await flushPromises()
    expect(core.named('fs_create_dir')[0].args).toMatchObject({ path: '/home/me/made', nodeId: null })
    expect(q('fs-current').textContent).toBe('/home/me/made')
    w.unmount()
  })

  it('context mode lists files after folders and collects items from two nodes in picking order', async () => {
    setup()
    const w = mount(FsPickerDialog, { props: { open: true, mode: 'context', allowNodeSwitch: true }, attachTo: document.body })
    await flushPromises()
    expect(document.querySelector('[data-testid="fs-new-folder-start"]')).toBeNull()
    expect(rowNames()).toEqual(['folder docs', 'folder src', 'file-entry a.txt'])
    expect((q('fs-file-a.txt') as HTMLButtonElement).disabled).toBe(true)
    expect(q('fs-add').textContent?.trim()).toBe('Add 0')
    await click(q('fs-toggle-a.txt'))
    await click(q('fs-toggle-current'))
    expect(q('fs-toggle-current').textContent?.trim()).toBe('Unselect this folder')
    w.findComponent(NodeSelector).vm.$emit('update:modelValue', 'peer')
    await flushPromises()
    expect(q('fs-current').textContent).toBe('/srv')
    await click(q('fs-toggle-b.txt'))
    expect([...document.querySelectorAll('[data-testid="fs-picked-item"]')].map((e) => e.getAttribute('title'))).toEqual([
      'laptop: /home/me/a.txt', 'laptop: /home/me', 'server: /srv/b.txt',
    ])
    await click(q('fs-add'))
    expect(w.emitted('pick')?.[0]).toEqual([[
      { nodeId: 'local', nodeLabel: 'laptop', path: '/home/me/a.txt', kind: 'file' },
      { nodeId: 'local', nodeLabel: 'laptop', path: '/home/me', kind: 'dir' },
      { nodeId: 'peer', nodeLabel: 'server', path: '/srv/b.txt', kind: 'file' },
    ]])
    w.unmount()
  })
})

describe('picked items and the picker\'s rows', () => {
  const item = (nodeId: string, path: string) => ({ nodeId, nodeLabel: nodeId, path, kind: 'file' as const })
  it('the same path on two nodes is two items; picking it twice on one node removes it', () => {
    let m = togglePicked(new Map(), item('a', '/x'))
    m = togglePicked(m, item('b', '/x'))
    expect([...m.keys()]).toEqual(['a::/x', 'b::/x'])
    m = togglePicked(m, item('a', '/x'))
    expect([...m.keys()]).toEqual(['b::/x'])
  })
  const entries: FsEntry[] = [
    { name: 'b.txt', path: '/b.txt', kind: 'file', size: 1 },
    { name: 'Zed', path: '/Zed', kind: 'dir', size: 0 },
    { name: 'link', path: '/link', kind: 'symlink', size: 0, is_symlink_dir: true },
    { name: 'dead', path: '/dead', kind: 'symlink', size: 0 },
    { name: 'A.md', path: '/A.md', kind: 'file', size: 1 },
  ]
  it.each([
    ['directory', '', ['link', 'Zed']],
    ['context', '', ['link', 'Zed', 'A.md', 'b.txt']],
    ['context', 'Z', ['Zed']],
    ['context', 'md', ['A.md']],
  ] as const)('%s mode, filter %j', (mode, filter, want) => expect(pickerRows(entries, mode, filter).map((e) => e.name)).toEqual(want))
  it.each([
    [false, 'local', 'this node'],
    [true, 'local', 'laptop'],
    [true, 'peer', 'server'],
    [true, 'abcdef0123', 'abcdef01'],
  ])('with status %s, node %s is called %s', (hasStatus, node, want) =>
    expect(pickerNodeLabel(node, { hasStatus, localNodeId: 'local', localName: 'laptop', peerName: (id) => (id === 'peer' ? 'server' : null) })).toBe(want))
})

describe('quick new session without an active project', () => {
  it('starts in the most recently used project and records the use', async () => {
    const core = fakeCore({
      new_session: () => 'sid-9',
      load_project_usage: () => ({ old: { count: 9, last_used_at_ms: 10 }, recent: { count: 1, last_used_at_ms: 20 } }),
      record_project_usage: () => ({ count: 2, last_used_at_ms: 30 }),
    })
    useProjectsStore().onProjectList({ projects: [proj('old'), proj('recent')] })
    const r = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div/>' } }] })
    expect(await quickNewSession(r)).toBe(true)
    expect(core.named('new_session')[0].args).toMatchObject({ projectId: 'recent', workingDir: '/w/recent' })
    await flushPromises()
    expect(core.named('record_project_usage')[0].args).toEqual({ projectId: 'recent' })
  })
})
