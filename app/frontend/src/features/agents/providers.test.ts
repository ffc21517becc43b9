import { beforeEach, describe, expect, it } from 'vitest'
import {
  assetContent, assetPath, chatProviderOf, DEFAULT_MCP_KEY, DEFAULT_MODELS_KEY, formChanged, formFromChat, fromWireProvider,
  modesFor, PROVIDER_DEFAULT_MODE, resetChatDefaultsForTests, slugOf, toWireProvider, useChatDefaults,
} from './providers'
import { signInCommand } from './signIn'

beforeEach(() => {
  localStorage.clear()
  resetChatDefaultsForTests()
})

describe('agent providers and chat defaults', () => {
  it('maps provider names across the wire and team agents to chat providers', () => {
    expect(toWireProvider('opencode')).toBe('open_code')
    expect(fromWireProvider('open_router')).toBe('openrouter')
    expect(chatProviderOf('open_code')).toBe('opencode')
    expect(chatProviderOf('copilot')).toBeNull()
    expect(modesFor('codex')).toEqual([])
    expect(modesFor('openrouter').map((m) => m.id)).toEqual(['acceptEdits', 'auto', 'plan'])
    expect(signInCommand('codex')).toEqual({ program: 'codex', args: ['login', '--device-auth'] })
    expect(signInCommand('openrouter')).toBeNull()
  })

  it('a corrupt default-models value gives empty defaults; clearing the MCP default removes its key', () => {
    localStorage.setItem(DEFAULT_MODELS_KEY, '{oops')
    const d = useChatDefaults()
    expect(d.defaultModels).toEqual({ claude: '', codex: '', opencode: '', openrouter: '' })
    d.defaultMcpServers = ['docs']
    expect(localStorage.getItem(DEFAULT_MCP_KEY)).toBe('["docs"]')
    d.defaultMcpServers = null
    expect(localStorage.getItem(DEFAULT_MCP_KEY)).toBeNull()
  })

  it('the settings form counts as changed only when a setting differs', () => {
    const chat = { model: 'opus', permission_mode: null, mcp_servers: null }
    const form = formFromChat(chat)
    expect(form.mode).toBe(PROVIDER_DEFAULT_MODE)
    expect(formChanged(form, chat)).toBe(false)
    expect(formChanged({ ...form, model: ' opus ' }, chat)).toBe(false)
    expect(formChanged({ ...form, mode: 'plan' }, chat)).toBe(true)
    expect(formChanged({ ...form, mcp: [] }, chat)).toBe(true)
  })

  it('agent assets get a slug, a path by kind and a front matter', () => {
    expect(slugOf('  Code Reviewer!! ')).toBe('code-reviewer')
    expect(assetPath('skill', 'x')).toBe('.claude/skills/x/SKILL.md')
    expect(assetContent('x', ' checks ', ' body \n')).toBe('---\nname: x\ndescription: checks\n---\n\nbody\n')
    expect(assetContent('x', '', 'b')).toBe('---\nname: x\n---\n\nb\n')
  })
})
