import { beforeEach, describe, expect, it } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { newDoc, normalised, useAgentAssetsStore, useAgentDocsStore, USER_DOC_ID } from './store'

describe('agent docs', () => {
  beforeEach(freshPinia)

  it('normalises line ends and trailing breaks', () => {
    expect(normalised('a\r\nb\r\n\r\n')).toBe('a\nb\n')
    expect(normalised('')).toBe('')
    expect(normalised('x')).toBe('x\n')
  })

  it('a new user doc has the fixed id and one disabled target per file', () => {
    const d = newDoc({ kind: 'user' }, 't')
    expect(d.id).toBe(USER_DOC_ID)
    expect(d.targets.map((t) => t.rel_path)).toEqual(['.claude/CLAUDE.md', '.codex/AGENTS.md', '.gemini/GEMINI.md', '.config/opencode/AGENTS.md'])
    expect(d.targets.every((t) => !t.enabled && t.content === '')).toBe(true)
  })

  it('pairs status and apply answers by doc and fails all on an error', async () => {
    const core = fakeCore()
    const docs = useAgentDocsStore()
    const status = docs.status(USER_DOC_ID, null)
    const apply = docs.apply(USER_DOC_ID, ['claude'], null)
    await flush()
    expect(core.named('agent_docs_apply')[0].args).toEqual({ docId: USER_DOC_ID, targets: ['claude'], nodeId: null })
    docs.onAgentDocStatus({ node_id: 'n1', doc_id: USER_DOC_ID, targets: [] })
    expect(await status).toEqual({ ok: true, value: { nodeId: 'n1', targets: [] } })
    docs.onAgentDocError({ message: 'nope' })
    expect(await apply).toEqual({ ok: false, error: 'nope' })
    expect(docs.lastError).toBe('nope')
  })

  it('an asset save completes under its scope and path; applies pair by node', async () => {
    fakeCore()
    const assets = useAgentAssetsStore()
    const scope = { kind: 'project' as const, project_id: 'p1' }
    const saved = assets.save(scope, 'skill', '.claude/skills/a/SKILL.md', 'x')
    const local = assets.apply(['i1'], null)
    const peer = assets.apply(['i1'], 'peer')
    await flush()
    const record = { id: 'i1', scope, kind: 'skill', rel_path: '.claude/skills/a/SKILL.md', content: 'x', created_at: 't', updated_at: 't' }
    assets.onAgentAssetSaved({ asset: record as any })
    expect(await saved).toEqual({ ok: true, value: record })
    expect(assets.assetsForScope(scope)).toHaveLength(1)
    assets.onAgentAssetsApplied({ node_id: 'peer', results: [{ id: 'i1', rel_path: 'a', abs_path: '/a', written: true, error: null }] })
    assets.onAgentAssetsApplied({ node_id: 'self', results: [] })
    expect((await peer).ok && (await peer as any).value.nodeId).toBe('peer')
    expect((await local as any).value.nodeId).toBe('self')
  })
})
