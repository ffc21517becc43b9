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
})
