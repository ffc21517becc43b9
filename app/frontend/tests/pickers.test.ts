import { beforeEach, describe, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createRouter, createMemoryHistory } from 'vue-router'
import { fakeCore, freshPinia } from './helpers'
import { breadcrumbs, fold, projectAfterSave, rankProjects, type ProjectFilter } from '../src/components/pickers'
import ProjectSelector from '../src/components/ProjectSelector.vue'
import OsUserSelect from '../src/components/OsUserSelect.vue'
import DirectoryInput from '../src/components/DirectoryInput.vue'
import { quickNewSession } from '../src/features/sessions/newSession'
import { useProjectsStore } from '../src/stores/projects'
import { useClusterStore } from '../src/stores/cluster'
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
    const options = w.findAll('option')
    expect(options.map((o) => o.text())).toEqual(['Node default (daemon process user)', 'zed - /home/zed', 'nohome - no home dir'])
    expect((options[2].element as HTMLOptionElement).disabled).toBe(true)
    await w.get('select').setValue('zed')
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual(['zed'])
    await w.get('select').setValue('__vesk_daemon_process_user__')
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual([''])
  })
})

describe('folder picker', () => {
  // A node with /home/me holding "src" and "docs"; "" is the home folder.
  const tree: Record<string, { path: string; parent: string | null; entries: string[] }> = {
    '': { path: '/home/me', parent: '/home', entries: ['src', 'docs'] },
    '/home/me': { path: '/home/me', parent: '/home', entries: ['src', 'docs'] },
    '/home/me/src': { path: '/home/me/src', parent: '/home/me', entries: [] },
  }
  function setup(value = '') {
    const core = fakeCore({
      list_directory: ({ path }) => {
        if (!tree[path]) throw new Error(`not a directory: ${path}`)
        return tree[path]
      },
    })
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'local' } as never })
    const w = mount(DirectoryInput, { props: { modelValue: value }, attachTo: document.body })
    return { core, w }
  }
  const q = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement

  it('browses from the field\'s folder into a subfolder and writes the chosen folder into the field', async () => {
    const { core, w } = setup('/home/me')
    await w.get('[data-testid="browse-directories"]').trigger('click')
    await flushPromises()
    expect(core.named('list_directory')[0].args).toEqual({ path: '/home/me', nodeAddress: null })
    expect([...document.querySelectorAll('[data-testid^="fs-dir-"]')].map((e) => e.textContent?.trim())).toEqual(['📁 docs', '📁 src'])
    q('fs-dir-src').click()
    await flushPromises()
    expect(q('fs-current').textContent).toBe('/home/me/src')
    expect(q('fs-rows').textContent?.trim()).toBe('No subdirectories')
    q('fs-select').click()
    await flushPromises()
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual(['/home/me/src'])
    w.unmount()
  })

  it('"." is the home folder; a typed path that is no folder shows its error', async () => {
    const { core, w } = setup('.')
    await w.get('[data-testid="browse-directories"]').trigger('click')
    await flushPromises()
    expect(core.named('list_directory')[0].args.path).toBe('')
    expect(q('fs-current').textContent).toBe('/home/me')
    ;(document.querySelector('[aria-label="Type a path"]') as HTMLElement).click()
    await nextTick()
    const field = q('fs-typed-path') as HTMLInputElement
    field.value = '/nope'
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(q('fs-error').textContent).toBe('Not a directory: /nope')
    w.unmount()
  })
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
