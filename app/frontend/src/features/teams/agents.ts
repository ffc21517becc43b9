// The agent kinds a team member may run, with their labels. The page uses
// the wire names throughout ("open_code", "open_router"), so what it sends,
// what teams report and what it parses agree without a mapping.
export const SDK_KINDS = ['claude', 'codex', 'open_code', 'open_router'] as const
export const ALL_KINDS = [...SDK_KINDS, 'copilot', 'llama', 'custom'] as const
export const KIND_LABELS: Record<string, string> = {
  claude: 'Claude', codex: 'Codex', open_code: 'OpenCode', open_router: 'OpenRouter', copilot: 'Copilot', llama: 'Llama', custom: 'Custom',
}
export const kindLabel = (kind: string | undefined) => KIND_LABELS[kind ?? 'claude'] ?? kind ?? 'Claude'
export const TIERS = [
  { value: '', label: 'Provider default' },
  { value: 'fast', label: 'Fast - mechanical work' },
  { value: 'balanced', label: 'Balanced - normal implementation' },
  { value: 'deep', label: 'Deep - planning, hard debugging' },
]
export const PERMISSION_LABELS: Record<string, string> = { bypass: 'Bypass', accept_edits: 'Accept edits', plan: 'Plan' }
/** The page's provider name of a kind, as the model catalogue and chats know it. */
export const providerOfKind = (kind: string) => ({ open_code: 'opencode', open_router: 'openrouter' } as Record<string, string>)[kind] ?? kind
