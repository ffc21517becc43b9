import { describe, expect, it } from 'vitest'
import { ASSET_KINDS, assetContent, assetCreatedText, assetSlug, canCreateAsset } from './assets'

describe('agent assets', () => {
  it.each([
    ['Code Reviewer', 'code-reviewer'],
    ['  --Ünïcode & co!! ', 'n-code-co'],
    ['***', ''],
  ])('names %j as the slug %j', (name, slug) => expect(assetSlug(name)).toBe(slug))

  it('puts each kind where Claude Code looks for it', () => {
    expect(ASSET_KINDS.agent.path('rev')).toBe('.claude/agents/rev.md')
    expect(ASSET_KINDS.skill.path('rev')).toBe('.claude/skills/rev/SKILL.md')
    expect(ASSET_KINDS.command.path('rev')).toBe('.claude/commands/rev.md')
  })

  it('writes front matter, a blank line and the trimmed body', () => {
    expect(assetContent('rev', '  Reviews diffs ', '\n Be strict.\n')).toBe('---\nname: rev\ndescription: Reviews diffs\n---\n\nBe strict.\n')
    expect(assetContent('go', ' ', 'Run it')).toBe('---\nname: go\n---\n\nRun it\n')
  })

  it('needs a name and a body, and a description except for commands', () => {
    expect(canCreateAsset('agent', 'rev', '', 'body')).toBe(false)
    expect(canCreateAsset('command', 'rev', '', 'body')).toBe(true)
    expect(canCreateAsset('skill', '!!', 'd', 'body')).toBe(false)
    expect(canCreateAsset('skill', 'rev', 'd', '  ')).toBe(false)
    expect(canCreateAsset('skill', 'rev', 'd', 'b')).toBe(true)
  })

  it('says what it created', () => {
    expect(assetCreatedText('agent', 'rev')).toBe('subagent "rev" created')
    expect(assetCreatedText('command', 'go')).toBe('slash command "go" created')
  })
})
