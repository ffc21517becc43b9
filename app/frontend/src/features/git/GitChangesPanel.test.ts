import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import GitChangesPanel from './GitChangesPanel.vue'
import { useGitStore, type GitStatus } from './git'

const P = '6f2a1c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b'
const status = (over: Partial<GitStatus> = {}): GitStatus => ({
  project_id: P, is_repo: true, branch: 'main', upstream: null, ahead: 0, behind: 0,
  staged: [], unstaged: [{ path: 'a.txt', status: 'M' }], untracked: [], ...over,
})

beforeEach(freshPinia)

describe('the git changes panel', () => {
  it('the diff on show is asked for again after a status answer, and shows the new patch', async () => {
    const core = fakeCore()
    const git = useGitStore()
    git.onStatus(status())
    const panel = mount(GitChangesPanel, { props: { projectId: P } })
    await panel.get('[data-testid="git-row-changed-a.txt"] .path').trigger('click')
    git.onDiff({ project_id: P, path: 'a.txt', staged: false, patch: '+first' })
    await flush()
    expect(panel.get('[data-testid="git-diff"]').text()).toContain('+first')
    git.onStatus(status())
    await flush()
    expect(core.named('git_diff')).toHaveLength(2)
    git.onDiff({ project_id: P, path: 'a.txt', staged: false, patch: '+second' })
    await flush()
    expect(panel.get('[data-testid="git-diff"]').text()).toContain('+second')
  })

  it('an action answered late clears only what it acted on, in its own project', async () => {
    fakeCore()
    const git = useGitStore()
    const Q = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d'
    git.onStatus(status({ unstaged: [{ path: 'a.txt', status: 'M' }, { path: 'b.txt', status: 'M' }] }))
    git.onStatus(status({ project_id: Q, staged: [{ path: 'q.txt', status: 'A' }], unstaged: [{ path: 'a.txt', status: 'M' }] }))
    const panel = mount(GitChangesPanel, { props: { projectId: P } })
    const box = (path: string) => panel.get(`[data-testid="git-row-changed-${path}"] [role="checkbox"]`)
    const marked = (path: string) => box(path).attributes('aria-checked') === 'true'
    const mark = async (path: string) => !marked(path) && (await box(path).trigger('click'))

    // Marks made while a push runs stay when it answers; a stage clears its own.
    await mark('a.txt')
    await panel.get('[data-testid="git-push"]').trigger('click')
    await mark('b.txt')
    git.onActionResult({ project_id: P, action: 'push', message: 'pushed' })
    await flush()
    expect([marked('a.txt'), marked('b.txt')]).toEqual([true, true])
    await panel.get('[data-testid="git-stage"]').trigger('click')
    await flush()
    git.onActionResult({ project_id: P, action: 'stage', message: 'staged' })
    await flush()
    expect([marked('a.txt'), marked('b.txt')]).toEqual([false, false])

    // A commit of P answered after the panel moved to Q leaves Q's marks and message.
    git.onStatus(status({ staged: [{ path: 'c.txt', status: 'A' }] }))
    await flush()
    await panel.get('[data-testid="git-commit-open"]').trigger('click')
    await panel.get('[data-testid="git-commit-message"]').setValue('for P')
    await panel.get('[data-testid="git-commit-submit"]').trigger('click')
    await panel.setProps({ projectId: Q })
    await mark('a.txt')
    await panel.get('[data-testid="git-commit-message"]').setValue('for Q')
    git.onActionResult({ project_id: P, action: 'commit', message: 'abc for P' })
    await flush()
    expect(marked('a.txt')).toBe(true)
    expect((panel.get('[data-testid="git-commit-message"]').element as HTMLTextAreaElement).value).toBe('for Q')
  })

  it('each conflict shows git\'s two letters in red, with what they mean', () => {
    fakeCore()
    const meanings: [string, string][] = [
      ['UU', 'both modified'], ['AA', 'both added'], ['DD', 'both deleted'], ['AU', 'added by us'],
      ['UA', 'added by them'], ['DU', 'deleted by us'], ['UD', 'deleted by them'],
    ]
    useGitStore().onStatus(status({ unstaged: [...meanings.map(([l]) => ({ path: `${l}.txt`, status: l })), { path: 'm.txt', status: 'M' }] }))
    const panel = mount(GitChangesPanel, { props: { projectId: P } })
    for (const [l, meaning] of meanings) {
      const letter = panel.get(`[data-testid="git-row-changed-${l}.txt"] .letter`)
      expect([letter.text(), letter.classes('red'), letter.attributes('title')]).toEqual([l, true, meaning])
    }
    const plain = panel.get('[data-testid="git-row-changed-m.txt"] .letter')
    expect([plain.text(), plain.classes('amber'), plain.attributes('title')]).toEqual(['M', true, undefined])
  })
})
