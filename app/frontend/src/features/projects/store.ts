// The page's copy of the daemon's projects, which of them the current
// cluster shows, the nodes' operating-system users, and the project commands.
// The list itself changes only through the daemon's project events.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import type { Project } from '../../stores/types'
import type { OsUser, ProjectFields, ProjectsStore } from './types'
import { useClusterStore } from '../cluster/store'
import { useProjectUsageStore } from './projectUsage'
import { pageBus } from '../../lib/bus'
import { keepUnchanged } from '../../lib/sameRecords'

export type { OsUser, ProjectFields } from './types'

export const useProjectsStore = defineStore('projects', (): ProjectsStore => {
  const projects = ref<Project[]>([])
  const lastError = ref<string | null>(null)
  const osUsers = ref<Record<string, OsUser[]>>({})
  const osUsersLoading = ref(false)
  let listing: Promise<void> | null = null

  const visibleProjects = computed(() => {
    const cluster = useClusterStore()
    if (!cluster.cluster || cluster.peers.length === 0) return projects.value
    const known = cluster.knownNodeIds
    return projects.value.filter((p) => !p.node_id || known.has(p.node_id))
  })
  const visibleProjectIds = computed(() => new Set(visibleProjects.value.map((p) => p.id)))

  function refreshProjects(): Promise<void> {
    listing ??= invoke('list_projects')
      .then(() => undefined)
      .catch((e) => void (lastError.value = errorText(e)))
      .finally(() => (listing = null))
    return listing
  }

  async function failing<T>(call: Promise<T>): Promise<T> {
    try {
      return await call
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    }
  }
  // An absent optional value is left out; the app core reads it as none.
  function fieldArgs(f: ProjectFields) {
    const args: Record<string, unknown> = { name: f.name, workingDir: f.working_dir, nodeId: f.node_id ?? null }
    if (f.description !== undefined) args.description = f.description
    if (f.run_as_users !== undefined) args.runAsUsers = f.run_as_users
    if (f.default_shell !== undefined) args.defaultShell = f.default_shell
    return args
  }
  const createProject = (f: ProjectFields) => failing(invoke('create_project', fieldArgs(f)))
  const updateProject = (f: ProjectFields & { project_id: string }) =>
    failing(invoke('update_project', { projectId: f.project_id, ...fieldArgs(f) }))
  const deleteProject = (projectId: string) => failing(invoke('delete_project', { projectId }))

  async function fetchOsUsers(nodeId: string | null) {
    osUsersLoading.value = true
    try {
      await invoke('list_os_users', { nodeId })
    } catch {
      osUsersLoading.value = false
    }
  }
  const clearError = () => (lastError.value = null)

  // A refresh that changed nothing keeps the list: the sessions' and tasks'
  // views read it.
  function onProjectList(p: { projects: Project[] }) {
    projects.value = keepUnchanged(p.projects ?? [], projects.value)
  }
  function upsert(p: { project: Project }) {
    const i = projects.value.findIndex((x) => x.id === p.project.id)
    if (i >= 0) projects.value.splice(i, 1, p.project)
    else projects.value.push(p.project)
  }
  function onProjectDeleted(p: { project_id: string }) {
    projects.value = projects.value.filter((x) => x.id !== p.project_id)
    pageBus.emit('project-deleted', { projectId: p.project_id })
    void useProjectUsageStore().forgetUsage(p.project_id)
  }
  function handleOsUserList(p: { node_id: string; users: OsUser[] }) {
    osUsers.value = { ...osUsers.value, [p.node_id ?? '']: p.users ?? [] }
    osUsersLoading.value = false
  }

  /** The name, and in a cluster with peers the project's node in parentheses. */
  function projectDisplayName(p: Project): string {
    const cluster = useClusterStore()
    if (!cluster.cluster || cluster.peers.length === 0 || !p.node_id) return p.name
    let label: string
    if (p.node_id === cluster.localNodeId) label = cluster.cluster.display_name || p.node_id
    else {
      const peer = cluster.peer(p.node_id)
      label = peer?.display_name || (peer?.address as string | undefined) || p.node_id
    }
    return `${p.name} (${label})`
  }

  return {
    projects, lastError, osUsers, osUsersLoading, visibleProjects, visibleProjectIds,
    refreshProjects, createProject, updateProject, deleteProject, fetchOsUsers, clearError,
    onProjectList, onProjectCreated: upsert, onProjectUpdated: upsert, onProjectDeleted, handleOsUserList,
    projectDisplayName,
    // The names the other views call the same operations by.
    refresh: refreshProjects, displayName: projectDisplayName,
  }
})
