import { beforeEach, describe, expect, it } from 'vitest'
import {
  activityLabel, answerText, buildRows, parseTranscript, questionsOf, ReplyTracker, replyState, resetTranscriptCache,
  stepsSummary, transcriptCacheSize,
} from './transcript'

const j = (v: unknown) => JSON.stringify(v)
const user = (text: string, at = 1) => j({ type: 'vesk_user', text, at })
const init = (extra = {}) => j({ type: 'system', subtype: 'init', model: 'm1', slash_commands: ['review', 3], mcp_servers: [{ name: 'ctx', status: 'connected' }], ...extra })
const toolUse = (id: string, name = 'Read') => j({ type: 'assistant', message: { content: [{ type: 'tool_use', id, name, input: { path: 'a' } }] } })
const toolResult = (id: string, isError = false) => j({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: id, content: [{ type: 'text', text: 'out' }], is_error: isError }] } })
const text = (t: string) => j({ type: 'assistant', message: { content: [{ type: 'text', text: t }] } })
const result = (extra = {}) => j({ type: 'result', subtype: 'success', is_error: false, result: 'done', ...extra })

beforeEach(() => resetTranscriptCache())

describe('the Claude parser', () => {
  it('makes a turn of tool calls, text and a result, and reports the agent info', () => {
    const r = parseTranscript('claude', [user('hi'), init(), toolUse('t1'), toolResult('t1'), text('**hello**'), result({ total_cost_usd: 0.5 })])
    expect(r.users.map((u) => u.text)).toEqual(['hi'])
    expect(r.turns).toHaveLength(1)
    const t = r.turns[0]
    expect(t.blocks.map((b) => b.kind)).toEqual(['tool_use', 'tool_result', 'text'])
    expect(t.blocks[1]).toMatchObject({ result: { toolUseId: 't1', text: 'out', isError: false } })
    expect(t.done).toBe(true)
    expect(t.result).toEqual({ isError: false, subtype: 'success', text: 'done', costUsd: 0.5 })
    expect(r.info).toMatchObject({ model: 'm1', slashCommands: ['review'], mcpServers: [{ name: 'ctx', status: 'connected' }] })
  })

  it('keeps permission requests until answered or cancelled, and an init clears them', () => {
    const req = (id: string) => j({ type: 'control_request', request_id: id, request: { subtype: 'can_use_tool', tool_use_id: `u-${id}`, tool_name: 'Bash', input: { command: 'ls' } } })
    const lines = [user('go'), init(), req('r1'), req('r2')]
    expect(parseTranscript('claude', lines).permissionRequests.map((p) => p.requestId)).toEqual(['r1', 'r2'])
    lines.push(j({ type: 'control_response', response: { request_id: 'r1' } }))
    expect(parseTranscript('claude', lines).permissionRequests.map((p) => p.requestId)).toEqual(['r2'])
    lines.push(j({ type: 'control_cancel_request', request_id: 'r2' }), req('r3'))
    expect(parseTranscript('claude', lines).permissionRequests.map((p) => p.toolName)).toEqual(['Bash'])
    lines.push(init())
    expect(parseTranscript('claude', lines).permissionRequests).toEqual([])
  })

  it('hides a turn whose result says the conversation was not found', () => {
    const r = parseTranscript('claude', [user('a'), init(), j({ type: 'result', is_error: true, errors: ['No conversation found with session ID: x'] })])
    expect(r.turns[0]).toMatchObject({ done: true, hidden: true })
    expect(buildRows(r.users, r.turns).map((row) => row.kind)).toEqual(['user'])
  })

  it('streams partial text and thinking until the assistant message arrives', () => {
    const delta = (d: object) => j({ type: 'stream_event', event: { type: 'content_block_delta', delta: d } })
    const lines = [user('a'), init(), delta({ type: 'thinking_delta', thinking: 'hmm' })]
    expect(activityLabel(parseTranscript('claude', lines).turns)).toBe('Thinking')
    lines.push(delta({ type: 'text_delta', text: 'Hel' }), delta({ type: 'text_delta', text: 'lo' }))
    expect(parseTranscript('claude', lines).turns[0].partial).toBe('Hello')
    lines.push(text('Hello'))
    const t = parseTranscript('claude', lines).turns[0]
    expect(t).toMatchObject({ partial: '', partialThinking: '', thinkingActive: false })
  })

  it('error lines belong to their turn: a user record clears them, ignored ones never show', () => {
    const lines = [user('a'), init(), j({ type: 'stderr', data: 'boom' }), j({ type: 'stderr', data: 'vesk-runas: spawned via fallback [x]' })]
    expect(parseTranscript('claude', lines).stderr).toEqual(['boom'])
    lines.push(user('b', 2))
    expect(parseTranscript('claude', lines).stderr).toEqual([])
  })
})

describe('the Codex and OpenCode parsers', () => {
  it('Codex items become text, thinking, and tool blocks with their output', () => {
    const r = parseTranscript('codex', [
      user('a'), j({ type: 'thread.started' }),
      j({ type: 'item.started', item: { type: 'reasoning', text: 'plan' } }),
      j({ type: 'item.completed', item: { type: 'reasoning', text: 'plan' } }),
      j({ type: 'item.completed', item: { id: 'c1', type: 'command_execution', command: 'ls', aggregated_output: 'a\nb', exit_code: 1 } }),
      j({ type: 'item.completed', item: { type: 'agent_message', text: 'ok' } }),
      j({ type: 'turn.completed', usage: { total_cost_usd: 0.1 } }),
    ])
    const t = r.turns[0]
    expect(t.blocks.map((b) => b.kind)).toEqual(['thinking', 'tool_use', 'tool_result', 'text'])
    expect(t.blocks[2]).toMatchObject({ result: { text: 'a\nb', isError: true } })
    expect(t.result).toMatchObject({ isError: false, subtype: 'success', costUsd: 0.1 })
    expect(r.info).toBeNull()
  })

  it('OpenCode and OpenRouter lines end their turn with the daemon result', () => {
    for (const provider of ['opencode', 'openrouter']) {
      const r = parseTranscript(provider, [
        user('a'), j({ type: 'step_start', part: {} }), j({ type: 'text', part: { text: 'hi' } }),
        j({ type: 'tool_use', part: { id: 'c1', tool: 'bash', state: { status: 'error', input: { command: 'ls' }, error: 'denied' } } }),
        j({ type: 'vesk_result', success: false, error: 'quota' }),
      ])
      expect(r.turns[0].blocks.map((b) => b.kind)).toEqual(['text', 'tool_use', 'tool_result'])
      expect(r.turns[0].blocks[2]).toMatchObject({ result: { isError: true, text: 'denied' } })
      expect(r.turns[0]).toMatchObject({ done: true, result: { isError: true, subtype: 'error', text: 'quota' } })
    }
  })
})

describe('incremental parsing', () => {
  it('continues a cached state with the new lines only, and gives the same result as from scratch', () => {
    const lines = [user('a'), init(), toolUse('t1')]
    const first = parseTranscript('claude', lines)
    expect(activityLabel(first.turns)).toBe('Running Read')
    const more = [...lines, toolResult('t1'), text('x'), result()]
    const grown = parseTranscript('claude', more)
    resetTranscriptCache()
    expect(parseTranscript('claude', more)).toEqual(grown)
    // The earlier result is not changed by the later lines.
    expect(first.turns[0].done).toBe(false)
    expect(activityLabel(grown.turns)).toBe('Starting')
  })

  it('a shorter or different list parses from scratch, and the cache holds at most 8 states', () => {
    for (let i = 0; i < 12; i++) parseTranscript('claude', [user(`m${i}`)])
    expect(transcriptCacheSize()).toBe(8)
    expect(parseTranscript('codex', [user('m1')]).users.map((u) => u.text)).toEqual(['m1'])
  })
})

describe('the conversation', () => {
  it('a reply is finished by a done turn, by a grown done count, or by a completion after the last message', () => {
    const done = { done: true } as any
    const open = { done: false } as any
    expect(replyState([], [], false, null).finished).toBe(true)
    expect(replyState([{ at: 1 }], [done], false, null).finished).toBe(true)
    expect(replyState([{ at: 1 }, { at: 2 }], [done], false, null).finished).toBe(false)
    expect(replyState([{ at: 1 }, { at: 2 }], [done], true, null).finished).toBe(true)
    expect(replyState([{ at: 5 }], [open], false, { exitCode: 3, at: 6 })).toEqual({ finished: true, stoppedWithoutReply: true })
    expect(replyState([{ at: 5 }], [open], false, { exitCode: 3, at: 4 }).finished).toBe(false)
  })

  it('the reply tracker sees done turns grow after a message', () => {
    const tr = new ReplyTracker()
    expect(tr.update(1, 1)).toBe(false)
    expect(tr.update(1, 2)).toBe(true)
    expect(tr.update(2, 2)).toBe(false)
  })

  it('steps are summarised with up to three tool names', () => {
    const t = parseTranscript('claude', [user('a'), init(), toolUse('1', 'A'), toolUse('2', 'B'), toolUse('3', 'C'), toolUse('4', 'D'), toolUse('5', 'A')]).turns[0]
    expect(stepsSummary(t)).toBe('5 steps · A, B, C, +1')
  })

  it('questions keep only valid ones, and an answer joins the choices and the free text', () => {
    const qs = questionsOf({ questions: [{ question: 'Which?', options: [{ label: 'x' }, { label: '' }] }, { question: '', options: [{ label: 'y' }] }, { question: 'No options', options: [] }] })
    expect(qs).toEqual([{ question: 'Which?', header: null, multiSelect: false, options: [{ label: 'x', description: null }] }])
    expect(answerText(['a', 'b'], ' more ')).toBe('a, b, more')
    expect(answerText([], 'free')).toBe('free')
  })
})
