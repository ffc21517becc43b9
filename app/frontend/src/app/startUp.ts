// The end of the root's mount step: the saved profiles, then a connect to
// the default one, or else the core's own connection, when it has one. The profiles are asked for while the event hub registers
// its listeners (they are the app's own file; nothing reaches a daemon), but
// taken into the store, and the default connected, only once the hub is
// ready, so no event the connect brings can arrive before its listener.
// The root asks for them before it renders: the answer is then waiting when
// the mount's task ends, and the connect (with the 750 ms a fresh one lasts)
// starts in the first task after it, not a round trip later.
import type { ConnectionProfile } from '../stores/types'
import { invoke } from '../bridge'
import { useConnectionStore } from '../features/connection/store'

export function askSavedProfiles(): Promise<ConnectionProfile[]> {
  const saved = invoke<ConnectionProfile[]>('get_profiles')
  saved.catch(() => {}) // the store takes a failure once the hub is ready
  return saved
}

export async function connectDefaultProfile(hubReady: Promise<void>, saved = askSavedProfiles()): Promise<void> {
  const conn = useConnectionStore()
  await hubReady
  await conn.loadProfiles(saved)
  const def = conn.profiles.find((p) => p.is_default)
  if (conn.connected || conn.connecting) return
  // Without a default to connect afresh, the page takes the connection the
  // core may still hold from before a reload.
  if (!def) return void (await conn.takeCoreConnection())
  conn.connectingProfileName = def.name
  conn.connect(def.addresses, def.token, def.name, def.use_tls ?? false).catch(() => {}).finally(() => {
    if (conn.connectingProfileName === def.name) conn.connectingProfileName = null
  })
}
