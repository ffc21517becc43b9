import { beforeEach, describe, expect, it } from 'vitest'
import { createRouter, createMemoryHistory } from 'vue-router'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { commandFor, quickNewSession, shellChoices, CUSTOM_CHOICE, DEFAULT_CHOICE, SHELL_KEY } from './newSession'
import { useClusterStore } from '../cluster/store'
import { useProjectsStore } from '../projects/store'
import { useWorkspaceStore } from '../workspace/store'

beforeEach(() => freshPinia())

const router = () => createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div/>' } }] })

describe('shell choices', () => {
  it.each([
    [DEFAULT_CHOICE, '', null],
    [CUSTOM_CHOICE, '  fish -l ', 'fish -l'],
    [CUSTOM_CHOICE, '   ', null],
    ['zsh', '', 'zsh'],
  ])('%s with custom %j sends %j', (choice, custom, want) => expect(commandFor(choice, custom)).toBe(want))

  it('offers the default, the node commands that are enabled, and Custom last', () => {
    fakeCore()
    useClusterStore().handleClusterConfig({ commands: [{ name: 'bash' }, { name: 'off', enabled: false }, { name: 'pwsh' }] })
    expect(shellChoices(null, null).map((c) => c.value)).toEqual([DEFAULT_CHOICE, 'bash', 'pwsh', CUSTOM_CHOICE])
    expect(shellChoices({ id: 'p', name: 'p', working_dir: '/p', default_shell: 'zsh' }, null)[0].label).toBe('Project default (zsh)')
  })
})

describe('quick new session', () => {
  it('is not handled without a project to start in', async () => {
    const core = fakeCore()
    expect(await quickNewSession(router())).toBe(false)
    expect(core.named('new_session')).toHaveLength(0)
  })

  it("starts a session in the active project with the stored shell and opens it", async () => {
    const core = fakeCore({ new_session: () => 'sid-1' })
    localStorage.setItem(SHELL_KEY, 'zsh')
    useProjectsStore().onProjectList({ projects: [{ id: 'p1', name: 'proj', working_dir: '/work/proj/' }] })
    useWorkspaceStore().setActiveProjectRoot('/work/proj')
    const r = router()
    expect(await quickNewSession(r)).toBe(true)
    const [call] = core.named('new_session')
    expect(call.args).toMatchObject({ workingDir: '/work/proj/', mode: 'pty', command: 'zsh', projectId: 'p1' })
    expect(useWorkspaceStore().activeSessionId).toBe('sid-1')
  })

  it('in a cluster, a project without a node takes neither the connected node\'s default shell nor the stored choice', async () => {
    const core = fakeCore({ new_session: () => 'sid-2' })
    localStorage.setItem(SHELL_KEY, 'zsh')
    const cluster = useClusterStore()
    cluster.handleClusterStatus({ cluster: { node_id: 'self', display_name: 'here', default_pty_shell: 'fish', peers: [{ id: 'peer', display_name: 'Box', connected: true }] } as never })
    useProjectsStore().onProjectList({ projects: [{ id: 'p1', name: 'proj', working_dir: '/work/proj' }] })
    useWorkspaceStore().setActiveProjectRoot('/work/proj')
    expect(await quickNewSession(router())).toBe(true)
    expect(core.named('new_session')[0].args).toMatchObject({ projectId: 'p1', command: null, nodeId: null })
  })
})

describe('new session dialog', () => {
  const frames = async (n = 8) => {
    for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(() => r(null)))
  }

  it('opening focuses the project search; a field the user went to keeps the focus when the project list comes late', async () => {
    let listed!: () => void
    fakeCore({ list_projects: () => new Promise<void>((r) => (listed = r)) })
    useProjectsStore().onProjectList({ projects: [{ id: 'p1', name: 'proj', working_dir: '/work/proj' }] })
    const { mount } = await import('@vue/test-utils')
    const NewSessionDialog = (await import('./NewSessionDialog.vue')).default
    const w = mount(NewSessionDialog, { props: { open: false }, global: { plugins: [router()] }, attachTo: document.body })
    await w.setProps({ open: true })
    await frames()
    const search = document.querySelector<HTMLInputElement>('[data-testid="project-search"]')!
    expect(document.activeElement).toBe(search)
    const dir = document.querySelector<HTMLInputElement>('[data-testid="new-session-dir"]')!
    dir.focus()
    listed()
    await frames()
    expect(document.activeElement).toBe(dir)
    w.unmount()
  })

  // A session needs a project to start in, even on a daemon that has none
  // yet: else it starts in "." and is named "." in the tree.
  it('Create waits for a project; the texts follow the session type', async () => {
    const core = fakeCore({ list_projects: () => undefined })
    const { mount } = await import('@vue/test-utils')
    const NewSessionDialog = (await import('./NewSessionDialog.vue')).default
    const w = mount(NewSessionDialog, { props: { open: false }, global: { plugins: [router()] }, attachTo: document.body })
    await w.setProps({ open: true })
    await frames()
    const dialog = () => document.querySelector('[data-testid="new-session-dialog"]')!
    const dir = document.querySelector<HTMLInputElement>('[data-testid="new-session-dir"]')!
    dir.value = '/tmp'
    dir.dispatchEvent(new Event('input'))
    await frames(2)
    const create = document.querySelector<HTMLButtonElement>('[data-testid="new-session-create"]')!
    expect(create.disabled).toBe(true)
    dialog().querySelector('form')!.dispatchEvent(new Event('submit'))
    await frames(2)
    expect(dialog().textContent).toContain('Select a project before creating a session.')
    expect(core.named('new_session')).toHaveLength(0)
    expect(dialog().textContent).toContain('Create a new terminal session on a connected node.')
    expect(dialog().querySelector('textarea')!.placeholder).toBe('--login')
    ;(document.querySelector('[data-testid="new-session-kind-agent"]') as HTMLInputElement).click()
    await frames(2)
    expect(dialog().textContent).toContain('Create a new Claude session on a connected node.')
    expect(dialog().querySelector('textarea')!.placeholder).toBe('--dangerously-skip-permissions')
    w.unmount()
  })
})

