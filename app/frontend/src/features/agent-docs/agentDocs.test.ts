import { beforeEach, describe, expect, it, vi } from 'vitest'
import { chooseOption, fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { assetProvider, newDoc, normalised, useAgentAssetsStore, useAgentDocsStore, USER_DOC_ID } from './store'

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

describe('the provider of an asset', () => {
  const user = { kind: 'user' as const }
  const project = { kind: 'project' as const, project_id: 'p' }
  it.each([
    [user, '.claude/skills/review/SKILL.md', 'Claude Code'],
    [user, '.codex/prompts/fix.md', 'Codex'],
    [user, '.config/opencode/agent/planner.md', 'opencode'],
    [user, '.cursor/commands/ship.md', 'Cursor'],
    [user, '.gemini/commands/ask.toml', 'Gemini CLI'],
    [user, '.opencode/skills/x/SKILL.md', 'unknown'],
    [project, '.opencode/skills/x/SKILL.md', 'opencode'],
    [project, '.windsurf/workflows/release.md', 'Windsurf'],
    [project, '.clinerules/workflows/deploy.md', 'Cline'],
    [project, '.codex/prompts/fix.md', 'unknown'],
    [project, '.claude/skillsets/a.md', 'unknown'],
    [project, 'README.md', 'unknown'],
  ])('%o %s is of %s', (scope, relPath, provider) => expect(assetProvider(scope, relPath)).toBe(provider))
})

describe('reviewing the assets of a node', () => {
  beforeEach(() => {
    freshPinia()
    document.body.innerHTML = ''
  })

  const rows = [{ key: 'local', nodeId: null, name: 'This node', online: true }, { key: 'peer', nodeId: 'peer', name: 'Box', online: true }]
  const asset = (rel_path: string, content = 'x') => ({ kind: 'skill' as const, provider: 'claude', provider_label: 'Claude', rel_path, abs_path: `/h/${rel_path}`, content, binary: false, too_large: false })
  // Each discover waits until its node is answered.
  async function openReview() {
    fakeCore()
    const waiting: { node: string | null; answer: (paths: string[]) => void }[] = []
    vi.spyOn(useAgentAssetsStore(), 'discover').mockImplementation((_scope, node) => new Promise((r) => {
      waiting.push({ node, answer: (paths) => r({ ok: true, value: { nodeId: node ?? 'self', assets: paths.map((p) => asset(p)) } }) })
    }))
    const { mount } = await import('@vue/test-utils')
    const AssetReviewDialog = (await import('./components/AssetReviewDialog.vue')).default
    const w = mount(AssetReviewDialog, { props: { open: false, scope: { kind: 'user' }, rows }, attachTo: document.body })
    await w.setProps({ open: true })
    await flush()
    const answer = async (node: string | null, paths: string[]) => {
      waiting.filter((x) => x.node === node).forEach((x) => x.answer(paths))
      await flush()
    }
    const shown = () => [...document.querySelectorAll('[data-testid^="asset-found-"]')].map((e) => e.getAttribute('data-testid')!.slice('asset-found-'.length))
    return { w, answer, shown }
  }

  it("shows the node chosen: another node's list is gone while it is read, and a late answer for the node left is dropped", async () => {
    const { w, answer, shown } = await openReview()
    await answer(null, ['local.md'])
    expect(shown()).toEqual(['local.md'])
    document.querySelector<HTMLButtonElement>('[aria-label="Refresh"]')!.click()
    await flush()
    await chooseOption(document.querySelector('[data-testid="asset-review-node"]')!, 'peer')
    await flush()
    expect(shown()).toEqual([])
    await answer('peer', ['peer.md'])
    await answer(null, ['local.md'])
    expect(shown()).toEqual(['peer.md'])
    w.unmount()
  })

  it('a refresh keeps the draft the user changed, of the file they are on', async () => {
    const { w, answer } = await openReview()
    await answer(null, ['a.md', 'b.md'])
    document.querySelector<HTMLButtonElement>('[data-testid="asset-found-b.md"] button:not([role="checkbox"])')!.click()
    await flush()
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Edit Vesk draft'))!.click()
    await flush()
    const draft = () => document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Vesk draft"]')?.value
    const area = document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Vesk draft"]')!
    area.value = 'mine'
    area.dispatchEvent(new Event('input'))
    document.querySelector<HTMLButtonElement>('[aria-label="Refresh"]')!.click()
    await answer(null, ['a.md', 'b.md'])
    expect([draft(), document.querySelector('li.active code')?.textContent]).toEqual(['mine', 'b.md'])
    w.unmount()
  })
})
