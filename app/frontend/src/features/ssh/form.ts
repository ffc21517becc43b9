// The connection dialog's form and the record a save sends: pure, tested.
import type { SshAuthMethod, SshConnection, SshCredential } from './store'

export type Method = SshAuthMethod['method']

export interface ConnectionForm {
  id: string | null
  createdAt: string | null
  name: string
  host: string
  port: string
  username: string
  remoteDir: string
  method: Method
  keyPath: string
  privateKey: string
  passphrase: string
  password: string
  credentialId: string
  extraArgs: string
  // What the node already stores for this connection.
  stored: { key: boolean; passphrase: boolean; password: boolean }
}

export function emptyForm(): ConnectionForm {
  return {
    id: null, createdAt: null, name: '', host: '', port: '22', username: '', remoteDir: '', method: 'agent',
    keyPath: '', privateKey: '', passphrase: '', password: '', credentialId: '', extraArgs: '',
    stored: { key: false, passphrase: false, password: false },
  }
}

export function formOf(c: SshConnection): ConnectionForm {
  const f = emptyForm()
  Object.assign(f, { id: c.id, createdAt: c.created_at, name: c.name, host: c.host, port: String(c.port), username: c.username,
    remoteDir: c.remote_dir ?? '', method: c.auth.method, extraArgs: c.extra_args.join('\n') })
  const a = c.auth
  if (a.method === 'key_file') Object.assign(f, { keyPath: a.key_path, stored: { ...f.stored, passphrase: a.passphrase_set } })
  if (a.method === 'key_stored') f.stored = { ...f.stored, key: a.key_set, passphrase: a.passphrase_set }
  if (a.method === 'password') f.stored = { ...f.stored, password: a.password_set }
  if (a.method === 'saved_key' || a.method === 'saved_password') f.credentialId = a.credential_id
  return f
}

/** The first failed check's text, or null. */
export function checkForm(f: ConnectionForm): string | null {
  if (!f.name.trim() || !f.host.trim() || !f.username.trim()) return 'Name, host, and username are required'
  if (f.method === 'key_file' && !f.keyPath.trim()) return 'A private key path is required for key-file auth'
  if (f.method === 'key_stored' && !f.stored.key && !f.privateKey.trim()) return 'Paste or load a private key to store in the cluster'
  if ((f.method === 'saved_key' || f.method === 'saved_password') && !f.credentialId) return 'Choose a saved credential, or add one first'
  return null
}

export function recordOf(f: ConnectionForm, newId: () => string = () => crypto.randomUUID(), now = new Date().toISOString()) {
  const port = Number.parseInt(f.port, 10)
  let auth: SshAuthMethod
  switch (f.method) {
    case 'key_file': auth = { method: 'key_file', key_path: f.keyPath.trim(), passphrase_set: f.stored.passphrase }; break
    case 'key_stored': auth = { method: 'key_stored', key_set: f.stored.key || !!f.privateKey.trim(), passphrase_set: f.stored.passphrase }; break
    case 'password': auth = { method: 'password', password_set: f.stored.password }; break
    case 'saved_key': auth = { method: 'saved_key', credential_id: f.credentialId }; break
    case 'saved_password': auth = { method: 'saved_password', credential_id: f.credentialId }; break
    default: auth = { method: 'agent' }
  }
  const connection: SshConnection = {
    id: f.id ?? newId(),
    node_id: null,
    name: f.name.trim(),
    host: f.host.trim(),
    port: Number.isFinite(port) && port > 0 && port <= 65535 ? port : 22,
    username: f.username.trim(),
    remote_dir: f.remoteDir.trim() || null,
    auth,
    extra_args: f.extraArgs.split(/\s+/).filter(Boolean),
    created_at: f.createdAt ?? now,
    updated_at: now,
  }
  // A blank secret field keeps what the node stores.
  const secrets: { password?: string; passphrase?: string; privateKey?: string } = {}
  if (f.method === 'password' && f.password) secrets.password = f.password
  if (f.method === 'key_file' && f.passphrase) secrets.passphrase = f.passphrase
  if (f.method === 'key_stored') {
    if (f.privateKey.trim()) secrets.privateKey = f.privateKey
    if (f.passphrase) secrets.passphrase = f.passphrase
  }
  return { connection, secrets }
}

export interface CredentialForm {
  id: string | null
  createdAt: string | null
  name: string
  kind: 'key' | 'password'
  secret: string
  passphrase: string
  storedPassphrase: boolean
}

export function checkCredential(f: CredentialForm): string | null {
  if (!f.name.trim()) return 'A credential name is required'
  if (!f.id && !f.secret.trim()) return f.kind === 'key' ? 'Paste or load a private key' : 'Enter a password'
  return null
}

export function credentialRecord(f: CredentialForm, newId: () => string = () => crypto.randomUUID(), now = new Date().toISOString()) {
  const credential: SshCredential = {
    id: f.id ?? newId(),
    node_id: null,
    name: f.name.trim(),
    kind: f.kind,
    passphrase_set: f.kind === 'key' && (f.storedPassphrase || !!f.passphrase),
    created_at: f.createdAt ?? now,
    updated_at: now,
  }
  const secrets: { secret?: string; passphrase?: string } = {}
  if (f.secret.trim()) secrets.secret = f.secret
  if (f.kind === 'key' && f.passphrase) secrets.passphrase = f.passphrase
  return { credential, secrets }
}
