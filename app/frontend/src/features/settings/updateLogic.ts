// The pure rules of the update flows: the three version comparisons (client
// artifacts, manifests, the daemon row), the manifest URL of a channel, the
// stored update source record, and the download rate and its texts.
import { formatBytes } from '../../lib/text'

/** Client artifacts: dotted numbers, a missing part counting as 0. */
export function compareArtifactVersions(a: string, b: string): number {
  const pa = a.split('.').map((p) => Number(p) || 0)
  const pb = b.split('.').map((p) => Number(p) || 0)
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0)
    if (d !== 0) return Math.sign(d)
  }
  return 0
}

/** Manifests: one leading "v" dropped, each part the number at its start before any "-". */
export function compareManifestVersions(a: string, b: string): number {
  const parts = (v: string) =>
    v
      .replace(/^v/, '')
      .split('.')
      .map((p) => {
        const m = /^\d+/.exec(p.split('-')[0])
        return m ? Number(m[0]) : 0
      })
  const pa = parts(a)
  const pb = parts(b)
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0)
    if (d !== 0) return Math.sign(d)
  }
  return 0
}

/** The daemon row: trimmed, "v" and anything from the first "-" dropped; a part that is no number compares the texts. */
export function compareDaemonVersions(a: string, b: string): number {
  const clean = (v: string) => v.trim().replace(/^v/, '').split('-')[0]
  const ca = clean(a)
  const cb = clean(b)
  const pa = ca.split('.')
  const pb = cb.split('.')
  if ([...pa, ...pb].some((p) => !/^\d+$/.test(p))) return ca < cb ? -1 : ca > cb ? 1 : 0
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = Number(pa[i] ?? 0) - Number(pb[i] ?? 0)
    if (d !== 0) return Math.sign(d)
  }
  return 0
}

/** Mobile shell: build dates differ when both are set, unequal, and more than 10 minutes apart or unparsable. */
export function buildDatesDiffer(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b || a === b) return false
  const ta = Date.parse(a)
  const tb = Date.parse(b)
  if (Number.isNaN(ta) || Number.isNaN(tb)) return true
  return Math.abs(ta - tb) > 600_000
}

export type Channel = 'semi-stable' | 'unstable'

export interface RemoteUpdateSettings {
  manifest_url: string | null
  channel: Channel
  token: string | null
  auto_check: boolean
  interval_secs: number
}

export const SETTINGS_KEY = 'vesk.remoteUpdate.settings.v1'
export const CHANNEL_KEY = 'vesk-update-channel'
export const DEFAULT_MANIFEST_URL = 'https://updates.vesk.dev/'
export const DEFAULT_INTERVAL_SECS = 21600
export const MIN_INTERVAL_SECS = 60
// Retired host names of the update service and where they moved: deployment
// values of the update service, not fixed by the app.
export const HOST_MIGRATIONS: Record<string, string> = {
  'update.vesk.dev': 'updates.vesk.dev',
  'releases.vesk.dev': 'updates.vesk.dev',
}

export function migrateHost(url: string): string {
  try {
    const u = new URL(url)
    const moved = HOST_MIGRATIONS[u.hostname.toLowerCase()]
    if (!moved) return url
    u.hostname = moved
    return u.toString()
  } catch {
    return url
  }
}

export function storedChannel(storage: Storage): Channel {
  return storage.getItem(CHANNEL_KEY) === 'unstable' ? 'unstable' : 'semi-stable'
}

export function loadRemoteUpdateSettings(storage: Storage): RemoteUpdateSettings {
  const channel = storedChannel(storage)
  const defaults: RemoteUpdateSettings = {
    manifest_url: DEFAULT_MANIFEST_URL,
    channel,
    token: null,
    auto_check: true,
    interval_secs: DEFAULT_INTERVAL_SECS,
  }
  let record: any
  try {
    record = JSON.parse(storage.getItem(SETTINGS_KEY) ?? 'null')
  } catch {
    return defaults
  }
  if (!record || typeof record !== 'object') return defaults
  return {
    manifest_url: typeof record.manifest_url === 'string' ? migrateHost(record.manifest_url) : null,
    channel,
    token: typeof record.token === 'string' ? record.token : null,
    auto_check: typeof record.auto_check === 'boolean' ? record.auto_check : true,
    interval_secs:
      typeof record.interval_secs === 'number' && record.interval_secs >= MIN_INTERVAL_SECS
        ? record.interval_secs
        : DEFAULT_INTERVAL_SECS,
  }
}

export function storeRemoteUpdateSettings(storage: Storage, s: RemoteUpdateSettings) {
  storage.setItem(SETTINGS_KEY, JSON.stringify(s))
  storage.setItem(CHANNEL_KEY, s.channel)
}

/** The settings a daemon pushed, missing members read as their defaults. */
export function fromPushed(p: any): RemoteUpdateSettings {
  return {
    manifest_url: typeof p?.manifest_url === 'string' ? p.manifest_url : null,
    channel: p?.channel === 'unstable' ? 'unstable' : 'semi-stable',
    token: typeof p?.token === 'string' ? p.token : null,
    auto_check: typeof p?.auto_check === 'boolean' ? p.auto_check : true,
    interval_secs: typeof p?.interval_secs === 'number' ? p.interval_secs : DEFAULT_INTERVAL_SECS,
  }
}

/** The manifest of `channel` in the folder that `url` names (a ".json" file name dropped). */
export function resolveManifestUrl(url: string | null | undefined, channel: Channel): string | null {
  let u = (url ?? '').trim()
  if (!u) return null
  u = u.replace(/\/+$/, '')
  const last = u.slice(u.lastIndexOf('/') + 1)
  if (last.endsWith('.json')) u = u.slice(0, u.lastIndexOf('/'))
  return `${u}/${channel === 'unstable' ? 'manifest-unstable.json' : 'manifest.json'}`
}

export const daemonSupportsRemoteUpdate = (version: string | null | undefined) =>
  !!version && compareManifestVersions(version, '1.11.4') >= 0

// ---- download progress ----------------------------------------------------

export const RATE_WINDOW_MS = 5000

export interface DownloadStats {
  offset: number
  total: number
  percent: number | null
  bps: number | null
  etaSecs: number | null
}

/** Bytes-per-second from samples kept over about the last 5 s (at least two kept). */
export class RateMeter {
  samples: Array<{ t: number; offset: number }> = []
  bps: number | null = null

  add(t: number, offset: number) {
    this.samples.push({ t, offset })
    while (this.samples.length > 2 && t - this.samples[0].t > RATE_WINDOW_MS) this.samples.shift()
    const first = this.samples[0]
    const secs = (t - first.t) / 1000
    const gained = offset - first.offset
    if (secs > 0 && gained > 0) this.bps = gained / secs
  }

  reset() {
    this.samples = []
    this.bps = null
  }
}

export function downloadStats(p: { offset: number; total: number } | null, bps: number | null): DownloadStats | null {
  if (!p) return null
  const percent = p.total > 0 ? Math.min(100, Math.round((p.offset / p.total) * 100)) : null
  const remaining = p.total - p.offset
  const etaSecs = bps && bps > 0 && remaining > 0 ? Math.max(0, Math.round(remaining / bps)) : null
  return { offset: p.offset, total: p.total, percent, bps, etaSecs }
}

export function formatEta(secs: number): string {
  return secs < 60 ? `~${secs}s` : `~${Math.floor(secs / 60)}m ${secs % 60}s`
}

export function downloadingText(s: DownloadStats | null): string {
  if (!s) return 'Downloading…'
  const sizes = s.total > 0 ? `${formatBytes(s.offset)} / ${formatBytes(s.total)}` : formatBytes(s.offset)
  const parts = [s.percent !== null ? `${s.percent}% · ${sizes}` : sizes]
  if (s.bps) parts.push(`${formatBytes(Math.round(s.bps))}/s`)
  if (s.etaSecs !== null) parts.push(`${formatEta(s.etaSecs)} left`)
  return `Downloading… ${parts.join(' · ')}`
}

/** "14:05" today, else "Dec 3, 14:05". */
export function checkedAtText(ms: number | null, now = new Date()): string {
  if (ms === null) return '-'
  const d = new Date(ms)
  const time = d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })
  if (d.toDateString() === now.toDateString()) return time
  return `${d.toLocaleDateString([], { month: 'short', day: 'numeric' })}, ${time}`
}

export const capitalFirst = (t: string) => t.charAt(0).toUpperCase() + t.slice(1)

/** Loopback host of a connected address ("127.0.0.1:9178", "[::1]:9178"). */
export function isLoopbackAddress(address: string | null | undefined): boolean {
  if (!address) return false
  const host = address.startsWith('[') ? address.slice(0, address.indexOf(']') + 1) : address.split(':')[0]
  return ['127.0.0.1', 'localhost', '::1', '[::1]'].includes(host)
}
