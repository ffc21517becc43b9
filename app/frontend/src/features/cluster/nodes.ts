// What the cluster view computes from the status before drawing it: the
// order of the cards, each node's address badges, the liveness dot, version
// comparison, the numbers and sparklines of the metrics panel, and which
// scanned daemons are not yet in the cluster.
import type { ClusterInfo, PeerInfo } from '../../stores/types'
import type { DiscoveredNode } from '../../components/scanSources'

export const shortNodeId = (id: string) => id.slice(0, 8)

/** A node's shown name: its display name, else the first 8 characters of its id. */
export function nodeTitle(name: string | null | undefined, id: string): string {
  return name && name.trim() ? name : shortNodeId(id)
}

export function sortKey(name: string | null | undefined, id: string): string {
  const n = (name ?? '').trim()
  return (n || id).toLowerCase()
}

export interface ShownNode {
  id: string
  name: string | null
  self: boolean
  peer: PeerInfo | null
}

/** The connected node and its peers, sorted by their sort keys. */
export function sortedNodes(c: ClusterInfo): ShownNode[] {
  const all: ShownNode[] = [
    { id: c.node_id, name: c.display_name ?? null, self: true, peer: null },
    ...(c.peers ?? []).map((p) => ({ id: p.id, name: p.display_name ?? null, self: false, peer: p })),
  ]
  return all.sort((a, b) => sortKey(a.name, a.id).localeCompare(sortKey(b.name, b.id)))
}

export const versionText = (v: string | null | undefined) => (v ? v.replace(/^v/, '') : '')

// ---- address badges ----------------------------------------------------

export interface AddressBadge {
  host: string
  port: string | null
  kind: 'tunnel' | 'dns' | 'localhost' | 'tailscale' | 'docker' | 'lan'
  tunnel?: boolean
  best?: boolean
  title?: string
}

export interface BadgeInput {
  address?: string | null
  addresses?: string[] | null
  peer_address?: string | null
  connected?: boolean | null
  tunnel_endpoint_id?: string | null
}

const TUNNEL_PREFIXES = ['relay:', 'iroh:', 'tunnel:']

/**
 * An address's host and port: "host:port", "[v6]:port", or a host alone (an
 * IPv6 address without brackets is all host, its colons being its own).
 */
export function splitAddress(address: string): { host: string; port: string | null } {
  const bracketed = /^\[([^\]]*)\](?::(\d+))?$/.exec(address)
  if (bracketed) return { host: bracketed[1], port: bracketed[2] ?? null }
  const i = address.indexOf(':')
  if (i < 0 || address.indexOf(':', i + 1) >= 0) return { host: address, port: null }
  return { host: address.slice(0, i), port: address.slice(i + 1) || null }
}

export const hostOf = (address: string) => splitAddress(address).host

/** An address as shown: IPv6 in brackets when a port follows it. */
export const addressText = (host: string, port: string | null) => (port ? `${host.includes(':') ? `[${host}]` : host}:${port}` : host)

function ipv4(host: string): number[] | null {
  const parts = host.split('.')
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p))) return null
  return parts.map(Number)
}

export function addressClass(host: string): AddressBadge['kind'] {
  if (host.includes(':')) {
    const h = host.toLowerCase()
    if (h === '::1') return 'localhost'
    // Tailscale's IPv6 range.
    return h.startsWith('fd7a:115c:a1e0:') ? 'tailscale' : 'lan'
  }
  if (/[a-z]/i.test(host)) return 'dns'
  if (host.startsWith('127.')) return 'localhost'
  const ip = ipv4(host)
  if (ip) {
    if (ip[0] === 100 && ip[1] >= 64 && ip[1] <= 127) return 'tailscale'
    if ((ip[0] === 172 && ip[1] >= 16 && ip[1] <= 31) || (ip[0] === 10 && (ip[1] === 42 || ip[1] === 43))) return 'docker'
  }
  return 'lan'
}

export function addressBadges(n: BadgeInput): AddressBadge[] {
  const address = n.address ?? ''
  const offline = n.connected === false
  const linked = TUNNEL_PREFIXES.some((p) => address.startsWith(p)) || (!offline && !!n.peer_address?.startsWith('tunnel:'))
  let primaryHost: string | null = null
  let primaryPort: string | null = null
  if (!linked && address) ({ host: primaryHost, port: primaryPort } = splitAddress(address))
  const out: AddressBadge[] = []
  const seenHosts = new Set<string>()
  const seenKinds = new Set<string>()
  for (const a of n.addresses ?? []) {
    if (a.startsWith('tunnel:')) continue
    const host = hostOf(a)
    if (!host || seenHosts.has(host)) continue
    seenHosts.add(host)
    const kind = addressClass(host)
    if (seenKinds.has(kind)) continue
    seenKinds.add(kind)
    out.push({ host, port: host === primaryHost ? primaryPort : null, kind })
  }
  if (primaryHost && !seenHosts.has(primaryHost)) out.unshift({ host: primaryHost, port: primaryPort, kind: addressClass(primaryHost) })
  if (n.tunnel_endpoint_id)
    out.unshift({ host: 'Vesk Tunnel', port: null, kind: 'tunnel', tunnel: true, title: `Vesk Tunnel endpoint ${n.tunnel_endpoint_id}` })
  if (!offline && out.length) {
    const best = (linked ? out.find((b) => b.tunnel) : out.find((b) => !b.tunnel && b.host === primaryHost)) ?? out[0]
    best.best = true
  }
  return out
}

export const badgeText = (b: AddressBadge) => (b.tunnel ? b.host : addressText(b.host, b.port))

// ---- liveness ----------------------------------------------------------

export interface Liveness {
  dot: 'blue-pulse' | 'grey' | 'green' | 'yellow' | 'red'
  text: string
}

function heartbeatMs(v: string | number | null | undefined): number | null {
  if (v === null || v === undefined || v === '') return null
  const t = typeof v === 'number' ? v : Date.parse(v)
  return Number.isFinite(t) ? t : null
}

export function liveness(lastHeartbeat: string | number | null | undefined, connected: boolean, now: number): Liveness {
  const at = heartbeatMs(lastHeartbeat)
  if (at === null) return connected ? { dot: 'blue-pulse', text: 'connecting…' } : { dot: 'grey', text: 'never' }
  const age = Math.max(0, (now - at) / 1000)
  const dot = age < 15 ? 'green' : age < 30 ? 'yellow' : 'red'
  const text = age < 60 ? `${Math.floor(age)}s ago` : age < 3600 ? `${Math.floor(age / 60)}m ago` : `${Math.floor(age / 3600)}h ago`
  return { dot, text }
}

// ---- versions ----------------------------------------------------------

/** Negative, zero or positive as `a` is older than, equal to or newer than `b`. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => {
    const p = v.split('.')
    return [0, 1, 2].map((i) => {
      const n = Number.parseInt(p[i] ?? '', 10)
      return /^\d+/.test(p[i] ?? '') && Number.isFinite(n) ? n : 0
    })
  }
  const x = parts(versionText(a))
  const y = parts(versionText(b))
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i]
  return 0
}

// ---- metrics -----------------------------------------------------------

export interface NodeMetricsSample {
  at: string
  cpu_pct: number
  mem_used: number
  mem_total: number
  swap_used: number
  swap_total: number
  net_rx_bps: number
  net_tx_bps: number
  disk_used: number
  disk_total: number
  logical_cpu_count?: number
  load_one?: number | null
  runnable_tasks?: number | null
  cpu_pressure_pct?: number | null
  memory_pressure_pct?: number | null
  io_pressure_pct?: number | null
  vesk_workload_cpu_pct?: number | null
  vesk_workload_mem_used?: number | null
}

export interface NodeMetricsSummary {
  current?: NodeMetricsSample | null
  avg_cpu_pct?: number
}

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB']

export function bytesText(n: number): string {
  if (!(n > 0)) return '0'
  let v = n
  let i = 0
  while (v >= 1024 && i < UNITS.length - 1) {
    v /= 1024
    i++
  }
  return `${v >= 100 || i === 0 ? Math.round(v) : v.toFixed(1)} ${UNITS[i]}`
}

export const rateText = (n: number) => (n > 0 ? `${bytesText(n)}/s` : '0 B/s')

const pct = (used: number, total: number) => (total > 0 ? (used / total) * 100 : 0)
const maxPressure = (s: NodeMetricsSample) => {
  const v = [s.cpu_pressure_pct, s.memory_pressure_pct, s.io_pressure_pct].filter((x): x is number => typeof x === 'number')
  return v.length ? Math.max(...v) : null
}

export interface MetricTile {
  label: string
  value: string
  detail?: string
  series: number[]
  top: number
}

export function metricTiles(summary: NodeMetricsSummary, history: NodeMetricsSample[]): MetricTile[] {
  const s = summary.current ?? null
  const lastThree = history.slice(-3)
  const cpu = lastThree.length ? lastThree.reduce((a, x) => a + x.cpu_pct, 0) / lastThree.length : s ? s.cpu_pct : null
  const tiles: MetricTile[] = []
  let cpuDetail = `avg ${Math.round(summary.avg_cpu_pct ?? 0)}%`
  if (typeof s?.vesk_workload_cpu_pct === 'number') cpuDetail += ` · Vesk ${Math.round(s.vesk_workload_cpu_pct)}%`
  tiles.push({ label: 'CPU', value: cpu === null ? '-' : `${Math.round(cpu)}%`, detail: cpuDetail, series: history.map((x) => x.cpu_pct), top: 100 })
  if (s && (typeof s.load_one === 'number' || maxPressure(s) !== null)) {
    const p = maxPressure(s)
    let detail = `load ${(s.load_one ?? 0).toFixed(1)} / ${s.logical_cpu_count ?? 0}`
    if (typeof s.runnable_tasks === 'number') detail += ` · ${s.runnable_tasks} runnable`
    tiles.push({ label: 'Pressure', value: p === null ? '-' : `${Math.round(p)}%`, detail, series: history.map((x) => maxPressure(x) ?? 0), top: 100 })
  }
  let memDetail = s ? `${bytesText(s.mem_used)} / ${bytesText(s.mem_total)}` : undefined
  if (s && typeof s.vesk_workload_mem_used === 'number') memDetail += ` · Vesk ${bytesText(s.vesk_workload_mem_used)}`
  tiles.push({ label: 'Mem', value: s ? `${Math.round(pct(s.mem_used, s.mem_total))}%` : '-', detail: memDetail, series: history.map((x) => pct(x.mem_used, x.mem_total)), top: 100 })
  tiles.push({
    label: 'Swap',
    value: !s ? '-' : s.swap_total === 0 ? 'none' : `${Math.round(pct(s.swap_used, s.swap_total))}%`,
    detail: s && s.swap_total > 0 ? `${bytesText(s.swap_used)} / ${bytesText(s.swap_total)}` : undefined,
    series: history.map((x) => pct(x.swap_used, x.swap_total)),
    top: 100,
  })
  const net = history.map((x) => x.net_rx_bps + x.net_tx_bps)
  tiles.push({ label: 'Net', value: s ? `${rateText(s.net_rx_bps)} ↓` : '-', detail: s ? `${rateText(s.net_tx_bps)} ↑` : undefined, series: net, top: Math.max(1, ...net) })
  tiles.push({
    label: 'Disk',
    value: s && s.disk_total > 0 ? `${Math.round(pct(s.disk_used, s.disk_total))}%` : '-',
    detail: s ? `${bytesText(s.disk_used)} / ${bytesText(s.disk_total)}` : undefined,
    series: history.map((x) => pct(x.disk_used, x.disk_total)),
    top: 100,
  })
  return tiles
}

export const SPARK_W = 72
export const SPARK_H = 18

/** The sparkline's path through the points, or '' for fewer than two. */
export function sparkPath(series: number[], top: number): string {
  const n = series.length
  if (n < 2) return ''
  return series
    .map((v, i) => {
      const x = (i * SPARK_W) / (n - 1)
      const y = SPARK_H - SPARK_H * Math.min(1, Math.max(0, v / top))
      return `${i === 0 ? 'M' : 'L'}${x.toFixed(1)},${y.toFixed(1)}`
    })
    .join(' ')
}

// ---- discovery and adoption --------------------------------------------

/** Scanned nodes that are not this cluster's own (by host or by name). */
export function adoptionCandidates(found: DiscoveredNode[], c: ClusterInfo | null, advertise: string[] | null | undefined): DiscoveredNode[] {
  const hosts = new Set<string>()
  const names = new Set<string>()
  if (c?.display_name) names.add(c.display_name)
  for (const p of c?.peers ?? []) {
    if (!p.connected) continue
    if (p.address) hosts.add(hostOf(p.address))
    if (p.peer_address) hosts.add(hostOf(p.peer_address))
    if (p.display_name) names.add(p.display_name)
  }
  for (const a of advertise ?? []) hosts.add(hostOf(a))
  return found.filter((n) => !hosts.has(hostOf(n.address)) && !(n.display_name && names.has(n.display_name)))
}

/** The port part of "host:port" when it is a number. */
export function numericPort(address: string | null | undefined): number | null {
  const m = /:(\d+)$/.exec(address ?? '')
  return m && !TUNNEL_PREFIXES.some((p) => (address ?? '').startsWith(p)) ? Number(m[1]) : null
}

/** Where the remote should reach us: the typed host with the connected address's client port. */
export function advertiseAddress(host: string, connectedAddress: string | null | undefined): string | null {
  const h = host.trim()
  if (!h) return null
  return `${h}:${numericPort(connectedAddress) ?? 9178}`
}

/** The peers the local daemon is pointed at when it joins: the connected host's peer port, then the configured peers. */
export function joinRemotePeers(connectedAddress: string | null | undefined, peerPort: number | null | undefined, peers: string[] | null | undefined): string[] {
  if (!connectedAddress || peerPort === null || peerPort === undefined) return []
  const out = [`${hostOf(connectedAddress)}:${peerPort}`]
  for (const p of peers ?? []) if (!out.includes(p)) out.push(p)
  return out
}

/** The adopt dialog's prefill from a scanned node. */
export function prefillFrom(n: DiscoveredNode): { ip: string; port: number; name: string } {
  const port = numericPort(n.address)
  return { ip: port === null ? n.address : hostOf(n.address), port: port ?? 9178, name: n.display_name ?? '' }
}

// ---- update checks -------------------------------------------------------

/** The cluster's node versions: the connected node's daemon version, then every peer's, blanks skipped. */
export function clusterVersions(c: ClusterInfo, connectedVersion: string | null | undefined): string[] {
  const own = connectedVersion || (c.version as string | null | undefined)
  return [own, ...(c.peers ?? []).map((p) => p.version as string | null | undefined)]
    .map((v) => versionText(v ?? '').trim())
    .filter(Boolean)
}

function manifestDate(buildDate: string | null | undefined): string {
  if (!buildDate) return 'unknown date'
  const t = Date.parse(buildDate)
  return Number.isFinite(t) ? new Date(t).toLocaleDateString() : buildDate
}

/** What a manifest read tells about the cluster's nodes, as one toast. */
export function updateCheckOutcome(
  channel: string,
  manifest: { version: string; build_date?: string | null },
  versions: string[],
): { kind: 'info' | 'warning' | 'success'; text: string } {
  const v = manifest.version
  const older = versions.filter((x) => compareVersions(x, v) < 0).length
  if (older > 0) return { kind: 'info', text: `${channel} manifest v${v} - ${older} node${older === 1 ? '' : 's'} can be updated` }
  if (versions.some((x) => compareVersions(x, v) > 0))
    return {
      kind: 'warning',
      text: `${channel} manifest is v${v} (${manifestDate(manifest.build_date)}) - older than every node. Switch channel in Settings > Updates or publish a newer build.`,
    }
  return { kind: 'success', text: `All nodes up to date - ${channel} manifest v${v}` }
}
