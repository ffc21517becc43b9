// The label and colour of where a scan found a daemon.
export function sourceBadge(source: string | null | undefined): { label: string; tone: string } {
  switch (source) {
    case 'lan': return { label: 'LAN', tone: 'green' }
    case 'tailscale': return { label: 'Tailscale', tone: 'purple' }
    case 'tailscale+lan': return { label: 'Tailscale+LAN', tone: 'purple' }
    case 'localhost': return { label: 'Local', tone: 'indigo' }
    case 'docker': return { label: 'Docker', tone: 'blue' }
    case 'subnet': return { label: 'Subnet', tone: 'cyan' }
    default: return { label: source ?? '', tone: 'muted' }
  }
}

export interface DiscoveredNode {
  address: string
  hostname?: string | null
  reachable: boolean
  is_vesk_daemon: boolean
  daemon_version?: string | null
  display_name?: string | null
  source: string
}

export function nodeName(n: DiscoveredNode): string {
  if (n.display_name) return n.display_name
  if (n.hostname) return n.hostname
  const host = n.address.replace(/:\d+$/, '').replace(/^\[(.*)\]$/, '$1')
  return host || n.address
}
