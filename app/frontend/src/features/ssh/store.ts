// The SSH store: saved connections and credentials of the connected node,
// cached so the page shows them at once, and the calls waiting for the
// daemon's pushed answers. Secrets travel only inside the save requests.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'

export const CONNECTIONS_CACHE_KEY = 'vesk:ssh-connections-cache-v2'
export const CREDENTIALS_CACHE_KEY = 'vesk:ssh-credentials-cache-v2'

export type SshAuthMethod =
  | { method: 'agent' }
  | { method: 'key_file'; key_path: string; passphrase_set: boolean }
  | { method: 'key_stored'; key_set: boolean; passphrase_set: boolean }
  | { method: 'password'; password_set: boolean }
  | { method: 'saved_key'; credential_id: string }
  | { method: 'saved_password'; credential_id: string }

export interface SshConnection {
  id: string
  node_id: string | null
  name: string
  host: string
  port: number
  username: string
  remote_dir?: string | null
  auth: SshAuthMethod
  extra_args: string[]
  created_at: string
  updated_at: string
}

export interface SshCredential {
  id: string
  node_id: string | null
  name: string
  kind: 'key' | 'password'
  passphrase_set: boolean
  created_at: string
  updated_at: string
}

export type SshResult<T = undefined> = { ok: true; value: T } | { ok: false; error: string }

export const METHOD_LABELS: Record<SshAuthMethod['method'], string> = {
  agent: 'Agent / default keys',
  key_file: 'Key file',
  key_stored: 'Stored key',
  password: 'Password',
  saved_key: 'Saved key',
  saved_password: 'Saved password',
}

function readCache<T>(key: string): T[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(key) ?? '[]')
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

const byName = <T extends { name: string }>(list: T[]) => [...list].sort((a, b) => a.name.localeCompare(b.name))

type Waiter<T> = (result: SshResult<T>) => void

export const useSshStore = defineStore('ssh', () => {
  const connections = ref<SshConnection[]>(byName(readCache<SshConnection>(CONNECTIONS_CACHE_KEY)))
  const credentials = ref<SshCredential[]>(byName(readCache<SshCredential>(CREDENTIALS_CACHE_KEY)))
  const listLoading = ref(false)
  const listError = ref<string | null>(null)

  const saves = new Map<string, Waiter<SshConnection>[]>()
  const deletions = new Map<string, Waiter<undefined>[]>()
  const connects = new Map<string, Waiter<string>[]>()
  const credentialSaves = new Map<string, Waiter<SshCredential>[]>()
  const credentialDeletions = new Map<string, Waiter<undefined>[]>()
  const tables = [saves, deletions, connects, credentialSaves, credentialDeletions] as Map<string, Waiter<any>[]>[]

  function cacheConnections() {
    localStorage.setItem(CONNECTIONS_CACHE_KEY, JSON.stringify(connections.value))
  }
  function cacheCredentials() {
    localStorage.setItem(CREDENTIALS_CACHE_KEY, JSON.stringify(credentials.value))
  }

  function wait<T>(table: Map<string, Waiter<T>[]>, key: string, command: string, args: Record<string, unknown>): Promise<SshResult<T>> {
    return new Promise((resolve) => {
      const list = table.get(key) ?? []
      list.push(resolve)
      table.set(key, list)
      invoke(command, args).catch((e) => {
        const left = (table.get(key) ?? []).filter((w) => w !== resolve)
        if (left.length) table.set(key, left)
        else table.delete(key)
        resolve({ ok: false, error: errorText(e) })
      })
    })
  }

  function complete<T>(table: Map<string, Waiter<T>[]>, key: string, result: SshResult<T>) {
    const list = table.get(key)
    if (!list) return
    table.delete(key)
    for (const w of list) w(result)
  }

  async function list() {
    listLoading.value = true
    listError.value = null
    try {
      await invoke('ssh_list', { nodeId: null })
    } catch (e) {
      listLoading.value = false
      listError.value = errorText(e)
    }
  }

  function save(connection: SshConnection, secrets: { password?: string | null; passphrase?: string | null; privateKey?: string | null } = {}) {
    return wait(saves, connection.id, 'ssh_save', {
      connection,
      password: secrets.password ?? null,
      passphrase: secrets.passphrase ?? null,
      privateKey: secrets.privateKey ?? null,
      nodeId: null,
    })
  }
  const remove = (id: string) => wait(deletions, id, 'ssh_delete', { id, nodeId: null })
  const connect = (id: string) => wait(connects, id, 'ssh_connect', { id, nodeId: null })
  async function listCredentials() {
    try {
      await invoke('ssh_list_credentials', { nodeId: null })
    } catch {
      // the list stays as cached
    }
  }
  function saveCredential(credential: SshCredential, secrets: { secret?: string | null; passphrase?: string | null } = {}) {
    return wait(credentialSaves, credential.id, 'ssh_save_credential', {
      credential,
      secret: secrets.secret ?? null,
      passphrase: secrets.passphrase ?? null,
      nodeId: null,
    })
  }
  const removeCredential = (id: string) => wait(credentialDeletions, id, 'ssh_delete_credential', { id, nodeId: null })

  function onSshConnections(p: { connections: SshConnection[]; node_id?: string }) {
    connections.value = byName(p.connections ?? [])
    cacheConnections()
    listLoading.value = false
    listError.value = null
  }
  function onSshConnectionSaved(p: { connection: SshConnection; node_id?: string }) {
    const rest = connections.value.filter((c) => c.id !== p.connection.id)
    connections.value = byName([...rest, p.connection])
    cacheConnections()
    complete(saves, p.connection.id, { ok: true, value: p.connection })
  }
  function onSshConnectionDeleted(p: { id: string; node_id?: string }) {
    connections.value = connections.value.filter((c) => c.id !== p.id)
    cacheConnections()
    complete(deletions, p.id, { ok: true, value: undefined })
  }
  function onSshConnected(p: { connection_id: string; session_id: string; node_id?: string }) {
    complete(connects, p.connection_id, { ok: true, value: p.session_id })
  }
  function onSshCredentials(p: { credentials: SshCredential[]; node_id?: string }) {
    credentials.value = byName(p.credentials ?? [])
    cacheCredentials()
  }
  function onSshCredentialSaved(p: { credential: SshCredential; node_id?: string }) {
    const rest = credentials.value.filter((c) => c.id !== p.credential.id)
    credentials.value = byName([...rest, p.credential])
    cacheCredentials()
    complete(credentialSaves, p.credential.id, { ok: true, value: p.credential })
  }
  function onSshCredentialDeleted(p: { id: string; node_id?: string }) {
    credentials.value = credentials.value.filter((c) => c.id !== p.id)
    cacheCredentials()
    complete(credentialDeletions, p.id, { ok: true, value: undefined })
  }
  // The daemon's error names no request: every waiting call fails with it.
  function onSshError(p: { message: string; node_id?: string }) {
    listLoading.value = false
    listError.value = p.message
    for (const table of tables) {
      for (const key of [...table.keys()]) complete(table, key, { ok: false, error: p.message })
    }
  }

  return {
    connections, credentials, listLoading, listError,
    list, save, remove, connect, listCredentials, saveCredential, removeCredential,
    onSshConnections, onSshConnectionSaved, onSshConnectionDeleted, onSshConnected,
    onSshCredentials, onSshCredentialSaved, onSshCredentialDeleted, onSshError,
  }
})
