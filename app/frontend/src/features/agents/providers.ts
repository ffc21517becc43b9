// What the page knows of AI agents: the chat providers and their names, the
// model tiers and permission modes, the mapping to the wire's provider
// names, and the user's defaults for new chats (one shared instance).
import { reactive } from 'vue'
import { requestSyncPush } from '../sync/request'

export const CHAT_PROVIDERS = ['claude', 'codex', 'opencode', 'openrouter'] as const
export type ChatProvider = (typeof CHAT_PROVIDERS)[number]

const NAMES: Record<string, string> = {
  claude: 'Claude', codex: 'Codex', opencode: 'OpenCode', openrouter: 'OpenRouter', copilot: 'Copilot', llama: 'Llama', custom: 'Custom',
}
export const providerName = (p: string | null | undefined) => (p ? NAMES[fromWireProvider(p)] ?? p : '')

/** The page's provider id from the wire's (`open_code`, `open_router`), and back. */
export function fromWireProvider(p: string): string {
  return p === 'open_code' ? 'opencode' : p === 'open_router' ? 'openrouter' : p
}
export function toWireProvider(p: string): string {
  return p === 'opencode' ? 'open_code' : p === 'openrouter' ? 'open_router' : p
}
/** A team member's agent kind as a chat provider, or null when it has none. */
export function chatProviderOf(kind: string | null | undefined): ChatProvider | null {
  const k = kind ? fromWireProvider(kind) : ''
  return (CHAT_PROVIDERS as readonly string[]).includes(k) ? (k as ChatProvider) : null
}

export const MODEL_TIERS = [
  { id: 'fast', label: 'Fast' }, { id: 'balanced', label: 'Balanced' }, { id: 'deep', label: 'Deep' },
] as const
export const tierLabel = (t: string | null | undefined) => MODEL_TIERS.find((x) => x.id === t)?.label ?? (t ?? '')

export const PERMISSION_MODES = [
  { id: 'manual', label: 'Ask every time' },
  { id: 'acceptEdits', label: 'Auto-accept edits' },
  { id: 'auto', label: 'Auto' },
  { id: 'plan', label: 'Plan only' },
  { id: 'dontAsk', label: 'Do not ask' },
  { id: 'bypassPermissions', label: 'Bypass all checks' },
] as const
export const PROVIDER_DEFAULT_MODE = '__provider__'
export const permissionModeLabel = (m: string | null | undefined) => PERMISSION_MODES.find((x) => x.id === m)?.label ?? (m ?? '')
/** The modes a provider's settings offer; none for Codex. */
export function modesFor(provider: string) {
  if (provider === 'claude') return [...PERMISSION_MODES]
  if (provider === 'opencode' || provider === 'openrouter') return PERMISSION_MODES.filter((m) => ['acceptEdits', 'auto', 'plan'].includes(m.id))
  return []
}

export interface ModelRecord { id: string; label: string; tier: string; recommended: boolean; source: string; provider: string }

export function modelOptionLabel(m: ModelRecord): string {
  return m.recommended ? `${m.label} (${tierLabel(m.tier)}, recommended)` : `${m.label} (${tierLabel(m.tier)})`
}

// ---- defaults for new chats ----

export const SHOW_ACTIVITY_KEY = 'vesk-chat-show-activity'
export const DEFAULT_MODELS_KEY = 'vesk-chat-default-models'
export const DEFAULT_MODE_KEY = 'vesk-chat-default-permission-mode'
export const DEFAULT_MCP_KEY = 'vesk-chat-default-mcp-servers'

function readModels(): Record<string, string> {
  const out: Record<string, string> = Object.fromEntries(CHAT_PROVIDERS.map((p) => [p, '']))
  try {
    const v = JSON.parse(localStorage.getItem(DEFAULT_MODELS_KEY) ?? 'null')
    if (v && typeof v === 'object' && !Array.isArray(v))
      for (const p of CHAT_PROVIDERS) if (typeof v[p] === 'string') out[p] = v[p]
  } catch {
    /* unreadable: empty defaults */
  }
  return out
}
function readMcp(): string[] | null {
  try {
    const v = JSON.parse(localStorage.getItem(DEFAULT_MCP_KEY) ?? 'null')
    return Array.isArray(v) && v.every((x) => typeof x === 'string') ? v : null
  } catch {
    return null
  }
}

function createDefaults() {
  const state = reactive({
    showAgentActivity: localStorage.getItem(SHOW_ACTIVITY_KEY) === '1',
    defaultModels: readModels(),
    defaultPermissionMode: localStorage.getItem(DEFAULT_MODE_KEY) ?? '',
    defaultMcpServers: readMcp(),
  })
  // The settings sync hears of each change of a default.
  const changed = requestSyncPush
  return {
    get showAgentActivity() { return state.showAgentActivity },
    setShowAgentActivity(on: boolean) {
      state.showAgentActivity = on
      localStorage.setItem(SHOW_ACTIVITY_KEY, on ? '1' : '0')
      changed()
    },
    get defaultModels() { return state.defaultModels },
    setDefaultModel(provider: string, model: string) {
      state.defaultModels = { ...state.defaultModels, [provider]: model }
      localStorage.setItem(DEFAULT_MODELS_KEY, JSON.stringify(state.defaultModels))
      changed()
    },
    get defaultPermissionMode() { return state.defaultPermissionMode },
    set defaultPermissionMode(mode: string) {
      state.defaultPermissionMode = mode
      localStorage.setItem(DEFAULT_MODE_KEY, mode)
      changed()
    },
    get defaultMcpServers() { return state.defaultMcpServers },
    set defaultMcpServers(list: string[] | null) {
      state.defaultMcpServers = list ? [...list] : null
      if (list) localStorage.setItem(DEFAULT_MCP_KEY, JSON.stringify(list))
      else localStorage.removeItem(DEFAULT_MCP_KEY)
      changed()
    },
  }
}

let defaults: ReturnType<typeof createDefaults> | null = null
export function useChatDefaults() {
  return (defaults ??= createDefaults())
}
/** Only for tests: read the stored defaults again. */
export function resetChatDefaultsForTests() {
  defaults = null
}

// ---- the settings form of one chat ----

export interface SettingsForm { model: string; mode: string; mcp: string[] | null }
export interface ChatSettingsLike { model?: string | null; permission_mode?: string | null; mcp_servers?: string[] | null }

export function formFromChat(chat: ChatSettingsLike): SettingsForm {
  return { model: chat.model ?? '', mode: chat.permission_mode || PROVIDER_DEFAULT_MODE, mcp: chat.mcp_servers ? [...chat.mcp_servers] : null }
}
export function formChanged(form: SettingsForm, chat: ChatSettingsLike): boolean {
  const model = form.model.trim() || null
  const mode = form.mode === PROVIDER_DEFAULT_MODE ? null : form.mode
  return model !== (chat.model ?? null) || mode !== (chat.permission_mode ?? null) || JSON.stringify(form.mcp) !== JSON.stringify(chat.mcp_servers ?? null)
}

// ---- agent assets written from the settings sheet ----

export type AssetKind = 'agent' | 'skill' | 'command'
export const ASSET_TEXTS: Record<AssetKind, { title: string; description: string; bodyLabel: string; placeholder: string }> = {
  agent: {
    title: 'New subagent',
    description: 'A specialist the agent can delegate to. Saved as a Claude Code subagent and replicated across the cluster.',
    bodyLabel: 'System prompt',
    placeholder: 'You are a senior code reviewer. Focus on correctness and security...',
  },
  skill: {
    title: 'New skill',
    description: 'Instructions the agent loads when the task matches. Saved as a Claude Code skill and replicated across the cluster.',
    bodyLabel: 'Instructions',
    placeholder: 'Steps, conventions or checklists the agent should follow...',
  },
  command: {
    title: 'New slash command',
    description: 'A reusable prompt run with /name. Saved as a Claude Code command and replicated across the cluster.',
    bodyLabel: 'Prompt',
    placeholder: 'Review the current diff and list the risky changes. $ARGUMENTS',
  },
}
export function slugOf(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
}
export function assetPath(kind: AssetKind, slug: string): string {
  return kind === 'agent' ? `.claude/agents/${slug}.md` : kind === 'skill' ? `.claude/skills/${slug}/SKILL.md` : `.claude/commands/${slug}.md`
}
export function assetContent(slug: string, description: string, body: string): string {
  const lines = ['---', `name: ${slug}`]
  if (description.trim()) lines.push(`description: ${description.trim()}`)
  lines.push('---', '', body.trim())
  return lines.join('\n') + '\n'
}
