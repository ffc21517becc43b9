// Records the page reads from the app core's events.

export interface SessionInfo {
  id: string
  name?: string | null
  mode: string
  working_dir?: string
  model?: string | null
  created_at?: string
  last_active?: string
  attached_clients?: number
  project_id?: string | null
  run_as_user?: string | null
  command?: string | null
  node_id?: string | null
  kind?: string | null
  provider?: string | null
  hidden?: boolean
  team_id?: string | null
  is_team_leader?: boolean
  project_root?: string | null
  tags?: string[]
  claimed_by?: string | null
  claim_id?: string | null
  pty_cols?: number
  pty_rows?: number
  terminal_title?: string | null
  agent_working?: boolean
  awaiting_input?: boolean
  attention_reason?: string | null
  attention_prompt?: string | null
  adopted_pid?: number | null
}

export interface NodeEntry {
  node_id: string
  display_name: string | null
  address: string
  addresses: string[]
  iroh_endpoint_id: string | null
  iroh_relay_url: string | null
}

export interface ConnectionProfile {
  name: string
  addresses: string[]
  nodes: NodeEntry[]
  token: string
  use_tls?: boolean
  is_default: boolean
  updated_at?: number
  cluster_token?: string | null
  [key: string]: unknown
}

export interface PeerInfo {
  id: string
  display_name?: string | null
  address?: string | null
  peer_address?: string | null
  connected?: boolean
  last_heartbeat?: number | string | null
  addresses?: string[]
  default_pty_shell?: string | null
  tunnel_endpoint_id?: string | null
  tunnel_relay_url?: string | null
  [key: string]: unknown
}

export interface ClusterInfo {
  node_id: string
  display_name?: string | null
  peers?: PeerInfo[]
  addresses?: string[]
  default_pty_shell?: string | null
  tunnel_endpoint_id?: string | null
  tunnel_relay_url?: string | null
  [key: string]: unknown
}

export interface Project {
  id: string
  name: string
  display_name?: string | null
  working_dir: string
  node_id?: string | null
  default_shell?: string | null
  description?: string | null
  created_at?: string
  last_active?: string | null
  updated_at?: string
  run_as_users?: Record<string, string> | null
  hidden?: boolean
  [key: string]: unknown
}
