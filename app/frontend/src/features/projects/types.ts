// The shape of the projects store, written out rather than inferred: the
// cluster store reads the projects and the projects store reads the
// cluster, and only a declared shape keeps their two types from being
// inferred from each other.
import type { ComputedRef, Ref } from 'vue'
import type { Project } from '../../stores/types'

export interface OsUser {
  username: string
  uid: number | null
  is_system: boolean
  home_dir: string | null
}

/** A project's fields as the dialog hands them over. */
export interface ProjectFields {
  name: string
  working_dir: string
  description?: string
  node_id?: string | null
  run_as_users?: Record<string, string>
  default_shell?: string
}

export interface ProjectsStore {
  projects: Ref<Project[]>
  lastError: Ref<string | null>
  osUsers: Ref<Record<string, OsUser[]>>
  osUsersLoading: Ref<boolean>
  /** The projects of the nodes the cluster knows (all of them without peers). */
  visibleProjects: ComputedRef<Project[]>
  visibleProjectIds: ComputedRef<Set<string>>
  refreshProjects(): Promise<void>
  createProject(f: ProjectFields): Promise<unknown>
  updateProject(f: ProjectFields & { project_id: string }): Promise<unknown>
  deleteProject(projectId: string): Promise<unknown>
  fetchOsUsers(nodeId: string | null): Promise<void>
  clearError(): void
  onProjectList(p: { projects: Project[] }): void
  onProjectCreated(p: { project: Project }): void
  onProjectUpdated(p: { project: Project }): void
  onProjectDeleted(p: { project_id: string }): void
  handleOsUserList(p: { node_id: string; users: OsUser[] }): void
  projectDisplayName(p: Project): string
  refresh(): Promise<void>
  displayName(p: Project): string
}
