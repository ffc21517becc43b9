import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { handleDisconnected } from '../../app/eventHub'
import { diffLineKind, useGitStore } from './git'

const P = '6f2a1c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b'

describe('diff lines', () => {
  it.each([
    ['diff --git a/x b/x', 'meta'], ['index 1..2', 'meta'], ['+++ b/x', 'meta'], ['--- a/x', 'meta'],
    ['@@ -1 +1 @@', 'hunk'], ['+added', 'add'], ['-gone', 'del'], [' same', 'plain'],
  ])('%j is %s', (line, kind) => expect(diffLineKind(line)).toBe(kind))
})

describe('git store', () => {
  beforeEach(freshPinia)

  it('an action is settled by the answer of its own kind and refreshes the status', async () => {
    const core = fakeCore()
    const git = useGitStore()
    const commit = git.commit(P, '  message  ')
    await flush()
    expect(core.named('git_commit')[0].args).toEqual({ projectId: P, message: 'message' })
    expect(git.isActionLoading(P, 'commit')).toBe(true)
    git.onActionResult({ project_id: P, action: 'stage', message: 'not mine' })
    git.onActionResult({ project_id: P, action: 'commit', message: 'abc123 message' })
    await expect(commit).resolves.toBe('abc123 message')
    await flush()
    expect(git.isActionLoading(P, 'commit')).toBe(false)
    expect(core.named('git_status')).toHaveLength(1)
  })

  it('a second action of a kind in flight is refused and sends nothing; other kinds run beside it', async () => {
    const core = fakeCore()
    const git = useGitStore()
    const first = git.commit(P, 'one')
    const push = git.push(P)
    const pull = git.pull(P)
    await flush()
    await expect(git.commit(P, 'two')).rejects.toThrow(/^commit already in progress$/)
    expect(core.named('git_commit')).toHaveLength(1)
    git.onActionResult({ project_id: P, action: 'push', message: 'pushed' })
    await expect(push).resolves.toBe('pushed')
    expect([git.isActionLoading(P, 'push'), git.isActionLoading(P, 'pull'), git.isActionLoading(P, 'commit')]).toEqual([false, true, true])
    git.onActionResult({ project_id: P, action: 'commit', message: 'abc one' })
    git.onActionResult({ project_id: P, action: 'pull', message: 'pulled' })
    await expect(first).resolves.toBe('abc one')
    await expect(pull).resolves.toBe('pulled')
  })

  describe('with a slow daemon', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())
    it('an action waits for its answer however long it takes', async () => {
      fakeCore()
      const git = useGitStore()
      const push = git.push(P)
      await vi.advanceTimersByTimeAsync(15 * 60_000)
      expect(git.isActionLoading(P, 'push')).toBe(true)
      git.onActionResult({ project_id: P, action: 'push', message: 'pushed at last' })
      await expect(push).resolves.toBe('pushed at last')
    })
  })

  it('a lost connection ends every wait with its text and clears the loading marks; what is known stays', async () => {
    fakeCore()
    const git = useGitStore()
    git.onStatus({ project_id: P, is_repo: true, branch: 'main', upstream: null, ahead: 0, behind: 0, staged: [], unstaged: [], untracked: [] })
    const commit = git.commit(P, 'message')
    const push = git.push(P)
    await git.refresh(P)
    await git.loadDiff(P, 'a.txt', false)
    handleDisconnected({ reason: 'connection closed', category: 'server_close' })
    await expect(commit).rejects.toThrow(/^disconnected during git action$/)
    await expect(push).rejects.toThrow(/^disconnected during git action$/)
    expect([git.isActionLoading(P, 'commit'), git.loading[P], git.diffOf(P, 'a.txt', false)?.loading ?? false]).toEqual([false, undefined, false])
    expect(git.statuses[P].branch).toBe('main')
    const again = git.commit(P, 'message')
    await flush()
    expect(git.isActionLoading(P, 'commit')).toBe(true)
    git.onActionResult({ project_id: P, action: 'commit', message: 'done' })
    await expect(again).resolves.toBe('done')
  })

  it('a failed action rejects with the daemon message', async () => {
    fakeCore()
    const git = useGitStore()
    const push = git.push(P)
    await flush()
    git.onActionError({ project_id: P, action: 'push', message: 'no upstream' })
    await expect(push).rejects.toThrow('no upstream')
  })

  it('status and diffs are kept by project', async () => {
    fakeCore()
    const git = useGitStore()
    await git.loadDiff(P, 'a.txt', true)
    expect(git.diffOf(P, 'a.txt', true)?.loading).toBe(true)
    git.onDiff({ project_id: P, path: 'a.txt', staged: true, patch: '+x' })
    expect(git.diffOf(P, 'a.txt', true)).toEqual({ loading: false, patch: '+x', error: null })
    expect(git.diffOf(P, 'a.txt', false)).toBeUndefined()
    git.onStatus({ project_id: P, is_repo: true, branch: 'main', upstream: null, ahead: 0, behind: 0, staged: [], unstaged: [], untracked: ['n'] })
    expect(git.statuses[P].untracked).toEqual(['n'])
  })

  it('a status answer drops the project\'s cached diffs, and only that project\'s', async () => {
    fakeCore()
    const git = useGitStore()
    const Q = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d'
    git.onDiff({ project_id: P, path: 'a.txt', staged: false, patch: '+old' })
    git.onDiff({ project_id: Q, path: 'b.txt', staged: false, patch: '+b' })
    git.onStatus({ project_id: P, is_repo: true, branch: 'main', upstream: null, ahead: 0, behind: 0, staged: [], unstaged: [], untracked: [] })
    expect(git.diffOf(P, 'a.txt', false)).toBeUndefined()
    expect(git.diffOf(Q, 'b.txt', false)?.patch).toBe('+b')
  })

  const Q = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d'

  it('an action keeps its last result and its last error; a new one of its kind clears both', async () => {
    fakeCore()
    const git = useGitStore()
    const pushed = git.push(P)
    await flush()
    git.onActionResult({ project_id: P, action: 'push', message: 'pushed main' })
    await pushed
    expect([git.getActionResult(P, 'push'), git.getActionError(P, 'push')]).toEqual(['pushed main', null])
    const again = git.push(P)
    expect(git.getActionResult(P, 'push')).toBeNull()
    await flush()
    git.onActionError({ project_id: P, action: 'push', message: 'rejected' })
    await expect(again).rejects.toThrow('rejected')
    expect([git.getActionResult(P, 'push'), git.getActionError(P, 'push'), git.getActionResult(P, 'pull')]).toEqual([null, 'rejected', null])
  })

  it('selecting a diff asks for it only when it is neither known nor on its way', async () => {
    const core = fakeCore()
    const git = useGitStore()
    git.selectDiff(P, 'a.txt', false)
    git.selectDiff(P, 'a.txt', false)
    await flush()
    expect(core.named('git_diff')).toHaveLength(1)
    git.onDiff({ project_id: P, path: 'a.txt', staged: false, patch: '+a' })
    git.selectDiff(P, 'a.txt', false)
    expect(core.named('git_diff')).toHaveLength(1)
    expect(git.selectedDiff).toEqual({ project_id: P, path: 'a.txt', staged: false })
    git.clearDiffSelection()
    expect(git.selectedDiff).toBeNull()
  })

  it('a git error ends only the diff on show of its project', async () => {
    fakeCore()
    const git = useGitStore()
    await git.loadDiff(P, 'other.txt', false)
    await git.loadDiff(Q, 'b.txt', false)
    git.selectDiff(Q, 'b.txt', false)
    git.onError({ project_id: P, message: 'fatal: bad object' })
    expect(git.diffOf(Q, 'b.txt', false)).toEqual({ loading: true, patch: null, error: null })
    expect(git.diffOf(P, 'other.txt', false)?.loading).toBe(true)
    git.selectDiff(P, 'shown.txt', true)
    git.onError({ project_id: P, message: 'fatal: bad revision' })
    expect(git.diffOf(P, 'shown.txt', true)).toEqual({ loading: false, patch: null, error: 'fatal: bad revision' })
    expect(git.diffOf(P, 'other.txt', false)?.loading).toBe(true)
    expect(git.errors[P]).toBe('fatal: bad revision')
  })

  it('a reset forgets the project and cancels its actions; other projects stay', async () => {
    fakeCore()
    const git = useGitStore()
    const commit = git.commit(P, 'message')
    const theirs = git.push(Q)
    await flush()
    git.onStatus({ project_id: P, is_repo: true, branch: 'main', upstream: null, ahead: 0, behind: 0, staged: [], unstaged: [], untracked: [] })
    git.onStatus({ project_id: Q, is_repo: true, branch: 'dev', upstream: null, ahead: 0, behind: 0, staged: [], unstaged: [], untracked: [] })
    git.onDiff({ project_id: P, path: 'a.txt', staged: false, patch: '+a' })
    git.selectDiff(P, 'a.txt', false)
    git.resetProject(P)
    await expect(commit).rejects.toThrow(/^git action cancelled$/)
    expect([git.statuses[P], git.diffOf(P, 'a.txt', false), git.selectedDiff, git.isActionLoading(P, 'commit'), git.getActionError(P, 'commit')])
      .toEqual([undefined, undefined, null, false, null])
    expect([git.statuses[Q]?.branch, git.isActionLoading(Q, 'push')]).toEqual(['dev', true])
    git.onActionResult({ project_id: Q, action: 'push', message: 'done' })
    await expect(theirs).resolves.toBe('done')
  })
})
