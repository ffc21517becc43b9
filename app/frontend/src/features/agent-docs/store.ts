// The agent file stores: instruction documents (`agentDocs`) and skills,
// subagents and commands (`agentAssets`) the cluster keeps per scope, with
// the calls waiting for the daemon's pushed answers. Node null is the
// connected node.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'

export const DOCS_CACHE_KEY = 'vesk:agent-docs-cache-v2'
export const ASSETS_CACHE_KEY = 'vesk:agent-assets-cache-v1'
export const USER_DOC_ID = '11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9'

export type AgentDocScope = { kind: 'user' } | { kind: 'project'; project_id: string }
export type AssetKind = 'skill' | 'agent' | 'command'
export type FileState = 'missing' | 'insync' | 'diverged' | string

export interface AgentDocTarget { key: string; rel_path: string; content: string; enabled: boolean }
export interface AgentDocRecord { id: string; scope: AgentDocScope; targets: AgentDocTarget[]; created_at: string; updated_at: string }
export interface AgentDocTargetStatus {
  key: string; rel_path: string; abs_path: string; enabled: boolean; state: FileState
  expected: string; current: string | null; symlink_target: string | null; apply_blocked_reason: string | null
}
export interface DiscoveredAgentFile {
  key: string; label: string; rel_path: string; abs_path: string; exists: boolean
  content: string | null; symlink_target: string | null; apply_blocked_reason: string | null
}
export interface ApplyResult { key?: string; id?: string; rel_path: string; abs_path: string; written: boolean; error: string | null }
export interface AgentAssetRecord { id: string; scope: AgentDocScope; kind: AssetKind; rel_path: string; content: string; created_at: string; updated_at: string }
export interface DiscoveredAgentAsset {
  kind: AssetKind; provider: string; provider_label: string; rel_path: string; abs_path: string
  content: string | null; binary: boolean; too_large: boolean
}
export interface AgentAssetStatusItem { id: string; kind: AssetKind; rel_path: string; abs_path: string; state: FileState; current: string | null }

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string }

export const USER_TARGETS = [
  { key: 'claude', label: 'Claude Code', rel_path: '.claude/CLAUDE.md' },
  { key: 'codex', label: 'Codex', rel_path: '.codex/AGENTS.md' },
  { key: 'gemini', label: 'Gemini CLI', rel_path: '.gemini/GEMINI.md' },
  { key: 'opencode', label: 'opencode', rel_path: '.config/opencode/AGENTS.md' },
]
export const PROJECT_TARGETS = [
  { key: 'codex', label: 'Codex', rel_path: 'AGENTS.md' },
  { key: 'claude', label: 'Claude Code', rel_path: 'CLAUDE.md' },
  { key: 'gemini', label: 'Gemini CLI', rel_path: 'GEMINI.md' },
  { key: 'cursor', label: 'Cursor', rel_path: '.cursorrules' },
  { key: 'copilot', label: 'GitHub Copilot', rel_path: '.github/copilot-instructions.md' },
  { key: 'windsurf', label: 'Windsurf', rel_path: '.windsurfrules' },
  { key: 'cline', label: 'Cline', rel_path: '.clinerules' },
  { key: 'junie', label: 'JetBrains Junie', rel_path: '.junie/guidelines.md' },
]

// Where each provider keeps its skills, subagents and commands, relative to
// the scope's root; an asset belongs to the provider of the longest folder
// that holds it.
const CLAUDE_DIRS = ['.claude/skills', '.claude/agents', '.claude/commands'].map((dir) => ['Claude Code', dir] as const)
const TAIL_DIRS = [['Cursor', '.cursor/commands'], ['Gemini CLI', '.gemini/commands']] as const
export const USER_ASSET_DIRS: readonly (readonly [string, string])[] = [
  ...CLAUDE_DIRS, ['Codex', '.codex/skills'], ['Codex', '.codex/prompts'],
  ...['skills', 'agents', 'agent', 'commands', 'command'].map((d) => ['opencode', `.config/opencode/${d}`] as const),
  ...TAIL_DIRS,
]
export const PROJECT_ASSET_DIRS: readonly (readonly [string, string])[] = [
  ...CLAUDE_DIRS, ['Codex', '.codex/skills'],
  ...['skills', 'agents', 'agent', 'commands', 'command'].map((d) => ['opencode', `.opencode/${d}`] as const),
  ...TAIL_DIRS, ['Windsurf', '.windsurf/workflows'], ['Cline', '.clinerules/workflows'],
]

/** The provider whose asset folder holds `relPath`, or "unknown". */
export function assetProvider(scope: AgentDocScope, relPath: string): string {
  const folder = relPath.includes('/') ? relPath.slice(0, relPath.lastIndexOf('/')) : ''
  let best: readonly [string, string] | null = null
  for (const entry of scope.kind === 'user' ? USER_ASSET_DIRS : PROJECT_ASSET_DIRS) {
    const dir = entry[1]
    if ((folder === dir || folder.startsWith(`${dir}/`)) && (!best || dir.length > best[1].length)) best = entry
  }
  return best ? best[0] : 'unknown'
}

export const targetsOf = (scope: AgentDocScope) => (scope.kind === 'user' ? USER_TARGETS : PROJECT_TARGETS)
export const scopeKey = (scope: AgentDocScope) => (scope.kind === 'user' ? 'user' : `project:${scope.project_id}`)
export const docIdOf = (scope: AgentDocScope) => (scope.kind === 'user' ? USER_DOC_ID : scope.project_id)
export const sameScope = (a: AgentDocScope, b: AgentDocScope) => scopeKey(a) === scopeKey(b)

/** A new document for a scope: one disabled, empty target per known file. */
export function newDoc(scope: AgentDocScope, now = new Date().toISOString()): AgentDocRecord {
  return {
    id: docIdOf(scope),
    scope,
    targets: targetsOf(scope).map((t) => ({ key: t.key, rel_path: t.rel_path, content: '', enabled: false })),
    created_at: now,
    updated_at: now,
  }
}

/** Line ends as LF, trailing breaks trimmed, one LF after non-empty text. */
export function normalised(text: string): string {
  const t = text.replace(/\r\n/g, '\n').replace(/\n+$/, '')
  return t ? `${t}\n` : ''
}

function readCache<T>(key: string): T[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(key) ?? '[]')
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

type Waiter<T> = (r: Outcome<T>) => void
class Waiters {
  private tables = new Map<string, Map<string, Waiter<any>[]>>()
  table(name: string) {
    let t = this.tables.get(name)
    if (!t) this.tables.set(name, (t = new Map()))
    return t
  }
  wait<T>(name: string, key: string, send: () => Promise<unknown>): Promise<Outcome<T>> {
    const table = this.table(name)
    return new Promise((resolve) => {
      table.set(key, [...(table.get(key) ?? []), resolve])
      send().catch((e) => {
        const left = (table.get(key) ?? []).filter((w) => w !== resolve)
        if (left.length) table.set(key, left)
        else table.delete(key)
        resolve({ ok: false, error: errorText(e) })
      })
    })
  }
  complete<T>(name: string, match: (key: string) => boolean, result: Outcome<T>) {
    const table = this.table(name)
    for (const key of [...table.keys()]) {
      if (!match(key)) continue
      const list = table.get(key) ?? []
      table.delete(key)
      for (const w of list) w(result)
    }
  }
  failAll(error: string) {
    for (const name of this.tables.keys()) this.complete(name, () => true, { ok: false, error })
  }
}

const nodeKey = (node: string | null) => node ?? ''

export const useAgentDocsStore = defineStore('agentDocs', () => {
  const docs = ref<AgentDocRecord[]>(readCache(DOCS_CACHE_KEY))
  const listLoading = ref(false)
  const lastError = ref<string | null>(null)
  const w = new Waiters()
  const cache = () => localStorage.setItem(DOCS_CACHE_KEY, JSON.stringify(docs.value))

  async function list() {
    listLoading.value = true
    lastError.value = null
    try {
      await invoke('agent_docs_list')
    } catch (e) {
      listLoading.value = false
      lastError.value = errorText(e)
    }
  }
  const save = (doc: AgentDocRecord) => w.wait<AgentDocRecord>('save', doc.id, () => invoke('agent_docs_save', { doc }))
  const remove = (id: string) => w.wait<undefined>('delete', id, () => invoke('agent_docs_delete', { id }))
  const discover = (scope: AgentDocScope, node: string | null) =>
    w.wait<{ nodeId: string; files: DiscoveredAgentFile[] }>('discover', `${scopeKey(scope)}#${nodeKey(node)}`, () =>
      invoke('agent_docs_discover', { scope, nodeId: node }))
  const status = (docId: string, node: string | null) =>
    w.wait<{ nodeId: string; targets: AgentDocTargetStatus[] }>('status', `${docId}#${nodeKey(node)}`, () =>
      invoke('agent_docs_status', { docId, nodeId: node }))
  const apply = (docId: string, targets: string[] | null, node: string | null) =>
    w.wait<{ nodeId: string; results: ApplyResult[] }>('apply', `${docId}#${nodeKey(node)}`, () =>
      invoke('agent_docs_apply', { docId, targets, nodeId: node }))
  const docById = (id: string) => docs.value.find((d) => d.id === id)

  function onAgentDocs(p: { docs: AgentDocRecord[] }) {
    docs.value = p.docs ?? []
    cache()
    listLoading.value = false
    lastError.value = null
  }
  function onAgentDocSaved(p: { doc: AgentDocRecord }) {
    const i = docs.value.findIndex((d) => d.id === p.doc.id)
    if (i >= 0) docs.value.splice(i, 1, p.doc)
    else docs.value.push(p.doc)
    cache()
    w.complete('save', (k) => k === p.doc.id, { ok: true, value: p.doc })
  }
  function onAgentDocDeleted(p: { id: string }) {
    docs.value = docs.value.filter((d) => d.id !== p.id)
    cache()
    w.complete('delete', (k) => k === p.id, { ok: true, value: undefined })
  }
  function onAgentDocDiscovered(p: { node_id: string; scope: AgentDocScope; files: DiscoveredAgentFile[] }) {
    w.complete('discover', (k) => k.startsWith(`${scopeKey(p.scope)}#`), { ok: true, value: { nodeId: p.node_id, files: p.files } })
  }
  function onAgentDocStatus(p: { node_id: string; doc_id: string; targets: AgentDocTargetStatus[] }) {
    w.complete('status', (k) => k.startsWith(`${p.doc_id}#`), { ok: true, value: { nodeId: p.node_id, targets: p.targets } })
  }
  function onAgentDocApplied(p: { node_id: string; doc_id: string; results: ApplyResult[] }) {
    w.complete('apply', (k) => k.startsWith(`${p.doc_id}#`), { ok: true, value: { nodeId: p.node_id, results: p.results } })
  }
  function onAgentDocError(p: { message: string }) {
    lastError.value = p.message
    listLoading.value = false
    w.failAll(p.message)
  }

  return { docs, listLoading, lastError, list, save, remove, discover, status, apply, docById,
    onAgentDocs, onAgentDocSaved, onAgentDocDeleted, onAgentDocDiscovered, onAgentDocStatus, onAgentDocApplied, onAgentDocError }
})

export const useAgentAssetsStore = defineStore('agentAssets', () => {
  const assets = ref<AgentAssetRecord[]>(readCache(ASSETS_CACHE_KEY))
  const lastError = ref<string | null>(null)
  const w = new Waiters()
  const cache = () => localStorage.setItem(ASSETS_CACHE_KEY, JSON.stringify(assets.value))

  async function list() {
    try {
      await invoke('agent_assets_list')
    } catch (e) {
      lastError.value = errorText(e)
    }
  }
  const save = (scope: AgentDocScope, kind: AssetKind, relPath: string, content: string) =>
    w.wait<AgentAssetRecord>('save', `${scopeKey(scope)}#${relPath}`, () => invoke('agent_assets_save', { scope, kind, relPath, content }))
  const remove = (id: string) => w.wait<undefined>('delete', id, () => invoke('agent_assets_delete', { id }))
  const discover = (scope: AgentDocScope, node: string | null) =>
    w.wait<{ nodeId: string; assets: DiscoveredAgentAsset[] }>('discover', `${scopeKey(scope)}#${nodeKey(node)}`, () =>
      invoke('agent_assets_discover', { scope, nodeId: node }))
  const status = (scope: AgentDocScope, node: string | null) =>
    w.wait<{ nodeId: string; items: AgentAssetStatusItem[] }>('status', `${scopeKey(scope)}#${nodeKey(node)}`, () =>
      invoke('agent_assets_status', { scope, nodeId: node }))
  const apply = (ids: string[], node: string | null) =>
    w.wait<{ nodeId: string; results: ApplyResult[] }>('apply', nodeKey(node), () => invoke('agent_assets_apply', { ids, nodeId: node }))
  const assetsForScope = (scope: AgentDocScope) => assets.value.filter((a) => sameScope(a.scope, scope))

  function onAgentAssets(p: { assets: AgentAssetRecord[] }) {
    assets.value = p.assets ?? []
    cache()
    lastError.value = null
  }
  function onAgentAssetSaved(p: { asset: AgentAssetRecord }) {
    const i = assets.value.findIndex((a) => a.id === p.asset.id)
    if (i >= 0) assets.value.splice(i, 1, p.asset)
    else assets.value.push(p.asset)
    cache()
    w.complete('save', (k) => k === `${scopeKey(p.asset.scope)}#${p.asset.rel_path}`, { ok: true, value: p.asset })
  }
  function onAgentAssetDeleted(p: { id: string }) {
    assets.value = assets.value.filter((a) => a.id !== p.id)
    cache()
    w.complete('delete', (k) => k === p.id, { ok: true, value: undefined })
  }
  function onAgentAssetsDiscovered(p: { node_id: string; scope: AgentDocScope; assets: DiscoveredAgentAsset[] }) {
    w.complete('discover', (k) => k.startsWith(`${scopeKey(p.scope)}#`), { ok: true, value: { nodeId: p.node_id, assets: p.assets } })
  }
  function onAgentAssetStatus(p: { node_id: string; scope: AgentDocScope; items: AgentAssetStatusItem[] }) {
    w.complete('status', (k) => k.startsWith(`${scopeKey(p.scope)}#`), { ok: true, value: { nodeId: p.node_id, items: p.items } })
  }
  function onAgentAssetsApplied(p: { node_id: string; results: ApplyResult[] }) {
    const table = w.table('apply')
    const key = table.has(p.node_id) ? p.node_id : ''
    w.complete('apply', (k) => k === key, { ok: true, value: { nodeId: p.node_id, results: p.results } })
  }
  function onAgentAssetError(p: { message: string }) {
    lastError.value = p.message
    w.failAll(p.message)
  }

  return { assets, lastError, list, save, remove, discover, status, apply, assetsForScope,
    onAgentAssets, onAgentAssetSaved, onAgentAssetDeleted, onAgentAssetsDiscovered, onAgentAssetStatus, onAgentAssetsApplied, onAgentAssetError }
})
