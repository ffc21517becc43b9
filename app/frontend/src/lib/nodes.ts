// The cluster's nodes as choices: the options of the node selector, and for
// one node the shells a terminal may start with, the match of a stored
// shell text to one of them, and the labels of the node's own defaults.
import type { ClusterInfo, PeerInfo } from '../stores/types'

/** The selector's value for "no node chosen"; it never leaves the selector. */
export const CONNECTED_NODE_SENTINEL = '__vesk_connected_node__'

export interface NodeOption {
  id: string
  label: string
  online: boolean
}

export function nodeOptions(cluster: ClusterInfo | null | undefined): NodeOption[] {
  if (!cluster) return []
  const label = (name: string | null | undefined, id: string) => (name && name.trim() ? name : id.slice(0, 8))
  return [
    { id: cluster.node_id, label: label(cluster.display_name, cluster.node_id), online: true },
    ...(cluster.peers ?? []).map((p: PeerInfo) => ({ id: p.id, label: label(p.display_name, p.id), online: p.connected === true })),
  ]
}

/** The closed selector's text. */
export function selectorText(options: NodeOption[], value: string, placeholder: string, clearLabel?: string): string {
  if (!value && clearLabel) return clearLabel
  const o = options.find((x) => x.id === value)
  if (o) return o.online ? o.label : `${o.label} (offline)`
  if (value) return value.slice(0, 8)
  return placeholder
}

export interface NodeShellChoice {
  label: string
  value: string
  program: string
  args: string[]
  isCustom?: boolean
}

const PRESETS: [string, string, boolean][] = [
  ['Bash', 'bash', false], ['Zsh', 'zsh', false], ['Fish', 'fish', false], ['sh', 'sh', false],
  ['PowerShell', 'powershell', true], ['PowerShell Core (pwsh)', 'pwsh', true], ['Command Prompt', 'cmd', true],
]

export interface NodeCommand {
  name: string
  program?: string
  args?: string[]
  enabled?: boolean
}

/** One choice per enabled command of the node, else the presets its platform is offered. */
export function nodeShells(platform: string | null | undefined, commands: NodeCommand[] | null | undefined): NodeShellChoice[] {
  const enabled = (commands ?? []).filter((c) => c && c.name && c.enabled !== false)
  if (enabled.length) return enabled.map((c) => ({ label: c.name, value: c.name, program: c.program ?? c.name, args: c.args ?? [] }))
  const windows = (platform ?? '').toLowerCase().startsWith('windows')
  return PRESETS.filter(([, , win]) => !win || windows).map(([label, value]) => ({ label, value, program: value, args: [] }))
}

/** A program's key: its first word's last path segment, without a Windows program suffix, lower-cased. */
export function shellKey(text: string): string {
  const first = text.trim().split(/\s+/)[0] ?? ''
  return (first.split(/[\\/]/).pop() ?? '').replace(/\.(exe|cmd|bat|ps1)$/i, '').toLowerCase()
}

export function presetFor(shells: NodeShellChoice[], text: string | null | undefined): NodeShellChoice | null {
  if (!text || !text.trim()) return null
  const key = shellKey(text)
  const whole = text.trim().toLowerCase()
  return shells.find((c) => !c.isCustom && (c.value.toLowerCase() === whole || c.value.toLowerCase() === key || c.label.toLowerCase() === key || shellKey(c.program) === key)) ?? null
}

/** The choice a stored shell text is, for a form that writes the choice back:
 * only one whose value or whole command line it is. A text that merely names a
 * preset's program ("/bin/bash --norc") is a custom command, kept as written. */
export function storedChoice(shells: NodeShellChoice[], text: string | null | undefined): NodeShellChoice | null {
  const whole = (text ?? '').trim().split(/\s+/).join(' ')
  if (!whole) return null
  return shells.find((c) => !c.isCustom && (c.value === whole || [c.program, ...c.args].join(' ') === whole)) ?? null
}

export function defaultShellLabel(shells: NodeShellChoice[], shell: string | null | undefined): string {
  if (!shell) return 'Node default'
  return `Node default (${presetFor(shells, shell)?.label ?? shell})`
}

export const defaultUserLabel = (user: string | null | undefined) => `Node default (${user || 'daemon process user'})`
