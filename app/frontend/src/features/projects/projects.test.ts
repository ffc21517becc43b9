import { beforeEach, describe, expect, it } from 'vitest'
import { chooseOption, fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useProjectsStore } from './store'
import { useProjectUsageStore } from './projectUsage'
import { useClusterStore } from '../cluster/store'
import { useSessionsStore } from '../sessions/store'
import type { ClusterInfo, Project } from '../../stores/types'
import { LOCAL_CHOICE, nextSort, nodeChoices, resolveNode, runAsText, sortProjects, filterProjects, ALL_NODES, type SortState } from './projectForm'

const project = (id: string, fields: Partial<Project> = {}): Project => ({ id, name: id, working_dir: `/w/${id}`, ...fields })
const cluster = (peers: ClusterInfo['peers'] = []): ClusterInfo => ({ node_id: 'self', display_name: 'Desk', peers })

describe('projects store', () => {
  beforeEach(freshPinia)

  it('two quick refreshes send one list_projects, and a failed one keeps the list and sets the error', async () => {
    let fail = false
    const core = fakeCore({ list_projects: () => { if (fail) throw new Error('not connected to daemon') } })
    const s = useProjectsStore()
    s.onProjectList({ projects: [project('a')] })
    await Promise.all([s.refreshProjects(), s.refreshProjects()])
    expect(core.named('list_projects')).toHaveLength(1)
    fail = true
    await s.refreshProjects()
    expect(s.lastError).toBe('Not connected to daemon')
    expect(s.projects.map((p) => p.id)).toEqual(['a'])
  })

  it('a project created and then updated by events is stored once', () => {
    fakeCore()
    const s = useProjectsStore()
    s.onProjectCreated({ project: project('a') })
    s.onProjectUpdated({ project: project('a', { name: 'renamed' }) })
    expect(s.projects).toHaveLength(1)
    expect(s.projects[0].name).toBe('renamed')
  })

  it('a deleted project forgets its usage entry', async () => {
    const core = fakeCore({ record_project_usage: () => ({ count: 1, last_used_at_ms: 5 }) })
    const s = useProjectsStore()
    const usage = useProjectUsageStore()
    await usage.recordUsage('a')
    s.onProjectList({ projects: [project('a'), project('b')] })
    s.onProjectDeleted({ project_id: 'a' })
    await flush()
    expect(s.projects.map((p) => p.id)).toEqual(['b'])
    expect(core.named('forget_project_usage')[0].args).toEqual({ projectId: 'a' })
    expect(usage.countFor('a')).toBe(0)
  })

  it('a deleted project takes its sessions and leaves the others', () => {
    fakeCore()
    const s = useProjectsStore()
    const sessions = useSessionsStore()
    s.onProjectList({ projects: [project('a'), project('b')] })
    sessions.handleSessionList({ sessions: [{ id: 's1', mode: 'pty', project_id: 'a' }, { id: 's2', mode: 'pty', project_id: 'b' }] as any })
    s.onProjectDeleted({ project_id: 'a' })
    expect(sessions.sessions.map((x) => x.id)).toEqual(['s2'])
  })

  it('with peers, projects of unknown nodes disappear; without them every project is visible', () => {
    fakeCore()
    const s = useProjectsStore()
    const c = useClusterStore()
    s.onProjectList({ projects: [project('mine', { node_id: 'self' }), project('gone', { node_id: 'ghost' }), project('free')] })
    expect(s.visibleProjects.map((p) => p.id)).toEqual(['mine', 'gone', 'free'])
    c.handleClusterStatus({ cluster: cluster() })
    expect(s.visibleProjects).toHaveLength(3)
    c.handleClusterStatus({ cluster: cluster([{ id: 'peer', display_name: 'Box' }]) })
    expect(s.visibleProjects.map((p) => p.id)).toEqual(['mine', 'free'])
    expect(s.projectDisplayName(project('x', { node_id: 'peer' }))).toBe('x (Box)')
    expect(s.projectDisplayName(project('y', { node_id: 'self' }))).toBe('y (Desk)')
  })

  it.each([
    ['create leaves an empty shell and description out', 'create_project', { name: 'n', working_dir: '/d' }, { name: 'n', workingDir: '/d', nodeId: null }],
    ['an edit that empties the shell sends it empty', 'update_project', { project_id: 'p', name: 'n', working_dir: '/d', default_shell: '' },
      { projectId: 'p', name: 'n', workingDir: '/d', nodeId: null, defaultShell: '' }],
  ])('%s', async (_t, cmd, fields, sent) => {
    const core = fakeCore()
    const s = useProjectsStore()
    if (cmd === 'create_project') await s.createProject(fields as any)
    else await s.updateProject(fields as any)
    expect(core.named(cmd)[0].args).toEqual(sent)
  })

  it('a failed delete sets the error and rejects', async () => {
    fakeCore({ delete_project: () => { throw new Error('timed out waiting for project deletion') } })
    const s = useProjectsStore()
    await expect(s.deleteProject('p')).rejects.toThrow('timed out waiting for project deletion')
    expect(s.lastError).toBe('Timed out waiting for project deletion')
  })
})

describe('projects page rules', () => {
  it('the sort button pressed three times comes back to Last Active, ascending', () => {
    let s: SortState = { key: 'active', descending: true }
    const seen = [s.key]
    for (let i = 0; i < 3; i++) seen.push((s = nextSort(s)).key)
    expect(seen).toEqual(['active', 'name', 'created', 'active'])
    expect(s.descending).toBe(false)
  })

  it('sorts by last activity with a missing time as 0, and by name Z to A when descending', () => {
    const list = [project('b', { last_active: '2024-01-02T00:00:00Z' }), project('a', { last_active: null }), project('c', { last_active: '2024-03-01T00:00:00Z' })]
    expect(sortProjects(list, { key: 'active', descending: true }).map((p) => p.id)).toEqual(['c', 'b', 'a'])
    expect(sortProjects(list, { key: 'name', descending: true }).map((p) => p.id)).toEqual(['c', 'b', 'a'])
    expect(sortProjects(list, { key: 'name', descending: false }).map((p) => p.id)).toEqual(['a', 'b', 'c'])
  })

  it('search looks at name, folder and description; the node filter takes a project without node as the connected one', () => {
    const list = [project('api', { description: 'Billing service' }), project('web', { node_id: 'peer' })]
    expect(filterProjects(list, '  BILLING ', ALL_NODES, 'self').map((p) => p.id)).toEqual(['api'])
    expect(filterProjects(list, '/w/web', ALL_NODES, 'self').map((p) => p.id)).toEqual(['web'])
    expect(filterProjects(list, '', 'self', 'self').map((p) => p.id)).toEqual(['api'])
  })

  it('Run As shows the entry of the project node before the one for any node', () => {
    expect(runAsText(project('p', { node_id: 'n1', run_as_users: { '*': 'any', n1: 'own' } }))).toBe('own')
    expect(runAsText(project('p', { run_as_users: { '*': 'any' } }))).toBe('any')
    expect(runAsText(project('p', { run_as_users: { other: 'x' } }))).toBe('x')
    expect(runAsText(project('p'))).toBe('-')
  })

  it('node choices: the connected node first, peers by name or id and host, offline marked; choices resolve to ids', () => {
    const c = cluster([{ id: '0123456789ab', address: 'box.lan:9178', connected: false }, { id: 'p2', display_name: 'Two' }])
    expect(nodeChoices(c, null)).toEqual([
      { value: LOCAL_CHOICE, label: 'Desk' }, { value: '0123456789ab', label: '01234567 (box.lan) (Offline)' }, { value: 'p2', label: 'Two' },
    ])
    expect(nodeChoices(null, '127.0.0.1:9178')[0].label).toBe('127.0.0.1:9178')
    expect(resolveNode(LOCAL_CHOICE, c)).toBe('self')
    expect(resolveNode(LOCAL_CHOICE, null)).toBeNull()
    expect(resolveNode('', c)).toBeNull()
    expect(resolveNode('p2', c)).toBe('p2')
  })
})

describe('project dialog', () => {
  beforeEach(() => {
    freshPinia()
    document.body.innerHTML = ''
  })

  it("an edit saved untouched keeps the project's run-as user; a node the user picks clears it", async () => {
    const core = fakeCore()
    useClusterStore().handleClusterStatus({ cluster: cluster([{ id: 'peer', display_name: 'Box', connected: true }] as never) })
    useProjectsStore().handleOsUserList({ node_id: 'self', users: [{ username: 'alice', uid: 1000, is_system: false }] as never })
    const { mount } = await import('@vue/test-utils')
    const ProjectDialog = (await import('./ProjectDialog.vue')).default
    const w = mount(ProjectDialog, {
      props: { open: false, mode: 'edit' as const, project: project('p1', { run_as_users: { '*': 'alice' } }), 'onUpdate:open': (v: boolean) => w.setProps({ open: v }) },
      attachTo: document.body,
    })
    const save = async () => {
      document.querySelector<HTMLButtonElement>('[data-testid="project-submit"]')!.click()
      await flush()
      return core.named('update_project').at(-1)!.args.runAsUsers
    }
    await w.setProps({ open: true })
    await flush()
    expect(await save()).toEqual({ '*': 'alice' })
    await w.setProps({ open: true })
    await flush()
    await chooseOption(document.querySelector('[data-testid="project-node"]')!, 'peer')
    await flush()
    expect(await save()).toEqual({})
    w.unmount()
  })

  it.each([
    ['a shell with arguments', '/bin/bash --noprofile --norc'],
    ['a full path to a preset program', '/usr/bin/zsh'],
    ['a preset', 'bash'],
  ])('an edit of only the description keeps %s as it was stored', async (_, stored) => {
    const core = fakeCore()
    useClusterStore().handleClusterStatus({ cluster: cluster() })
    const { mount } = await import('@vue/test-utils')
    const ProjectDialog = (await import('./ProjectDialog.vue')).default
    const w = mount(ProjectDialog, {
      props: { open: true, mode: 'edit' as const, project: project('p1', { default_shell: stored }) },
      attachTo: document.body,
    })
    await flush()
    const description = document.querySelector<HTMLInputElement | HTMLTextAreaElement>('[data-testid="project-description"]')!
    description.value = 'new words'
    description.dispatchEvent(new Event('input'))
    await flush()
    document.querySelector<HTMLButtonElement>('[data-testid="project-submit"]')!.click()
    await flush()
    expect(core.named('update_project').at(-1)!.args).toMatchObject({ description: 'new words', defaultShell: stored })
    w.unmount()
  })
})
