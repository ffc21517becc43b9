// The mobile shell's check for missed notifications while the app is
// closed: this page only hands it the connected daemon's address and token
// and keeps its cursor. Without the bridge (the desktop) nothing happens.
import { log } from '../../lib/diagnostics'
import { useConnectionStore } from '../connection/store'

interface BackgroundBridge {
  setBackgroundNotify?: (on: boolean, baseUrl: string, token: string) => void
  setBackgroundNotifyCursor?: (cursor: string) => void
  clearBackgroundNotifications?: () => void
}
const bridge = (): BackgroundBridge | null => ((window as unknown as { VeskAndroid?: BackgroundBridge }).VeskAndroid ?? null)
export const hasBackgroundNotifyBridge = () => !!bridge()?.setBackgroundNotify

function connectionDetails(): { baseUrl: string; token: string } | null {
  const conn = useConnectionStore()
  const profile = conn.profiles.find((p) => p.name === conn.activeProfileName)
  const token = (profile as { token?: string } | undefined)?.token
  if (!profile || !token) return null
  const address = conn.connectedAddress || profile.addresses?.[0]
  if (!address) return null
  return { baseUrl: `${profile.use_tls ? 'https' : 'http'}://${address}`, token }
}

export function applyBackgroundNotify(enabled: boolean) {
  const b = bridge()
  if (!b?.setBackgroundNotify) return
  try {
    const d = enabled ? connectionDetails() : null
    if (d) b.setBackgroundNotify(true, d.baseUrl, d.token)
    else b.setBackgroundNotify(false, '', '')
  } catch (e) {
    log.warn('notifications', 'background-notify bridge call failed', { error: String(e) })
  }
}

export async function syncBackgroundNotifyCursor(enabled: boolean, fetcher: typeof fetch = fetch) {
  const b = bridge()
  if (!b?.setBackgroundNotifyCursor || !enabled) return
  const d = connectionDetails()
  if (!d) return
  try {
    const res = await fetcher(`${d.baseUrl}/notifications?since_ms=0`, { headers: { Authorization: `Bearer ${d.token}`, Accept: 'application/json' } })
    if (!res.ok) return
    const body = (await res.json()) as { items?: unknown[]; now_ms?: unknown }
    if (Array.isArray(body.items) && body.items.length) return
    if (typeof body.now_ms === 'number') b.setBackgroundNotifyCursor(String(body.now_ms))
  } catch (e) {
    log.warn('notifications', 'background-notify cursor sync failed', { error: String(e) })
  }
}

export function clearBackgroundNotifications() {
  try {
    bridge()?.clearBackgroundNotifications?.()
  } catch (e) {
    log.warn('notifications', 'background-notify clear failed', { error: String(e) })
  }
}
