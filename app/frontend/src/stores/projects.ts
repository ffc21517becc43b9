// The projects the new-session dialog and the session list offer.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../bridge'
import type { Project } from './types'

export interface OsUser {
  username: string
  uid: number | null
  is_system: boolean
  home_dir: string | null
}

export const useProjectsStore = defineStore('projects', () => {
  const projects = ref<Project[]>([])
  const osUsers = ref<Record<string, OsUser[]>>({})

  const visibleProjects = computed(() => projects.value.filter((p) => !p.hidden))
  const visibleProjectIds = computed(() => new Set(visibleProjects.value.map((p) => p.id)))

  async function refresh() {
    try {
      await invoke('list_projects')
    } catch {
      /* a failed refresh keeps the last list */
    }
  }
  async function fetchOsUsers(nodeId: string | null) {
    try {
      await invoke('list_os_users', { nodeId })
    } catch {
      /* silent */
    }
  }
  function onProjectList(p: { projects: Project[] }) {
    projects.value = p.projects ?? []
  }
  function onProjectCreated(p: { project: Project }) {
    onProjectUpdated(p)
  }
  function onProjectUpdated(p: { project: Project }) {
    const i = projects.value.findIndex((x) => x.id === p.project.id)
    if (i >= 0) projects.value.splice(i, 1, p.project)
    else projects.value.push(p.project)
  }
  function onProjectDeleted(p: { project_id: string }) {
    projects.value = projects.value.filter((x) => x.id !== p.project_id)
  }
  function handleOsUserList(p: { node_id: string; users: OsUser[] }) {
    osUsers.value = { ...osUsers.value, [p.node_id ?? '']: p.users ?? [] }
  }
  function displayName(p: Project): string {
    return p.display_name || p.name
  }

  return { projects, osUsers, visibleProjects, visibleProjectIds, refresh, fetchOsUsers, onProjectList,
    onProjectCreated, onProjectUpdated, onProjectDeleted, handleOsUserList, displayName }
})
