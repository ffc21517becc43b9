import { beforeEach, describe, expect, it } from 'vitest'
import { pickScreen, readDevice, readSplit, screenOfNav, SPLIT_KEY, DEVICE_KEY, stageBox, withNavScript } from './design'
import { deleteWorkspaceText, groupChats, groupTooltip, statusText } from './tree'
import { isAutoNamed, pathKey, workspaceLabel } from './workspaces'
import type { ChatInfo } from './store'

beforeEach(() => localStorage.clear())

describe('design preview', () => {
  it('puts the link script before the last closing body tag, whatever its case, or at the end', () => {
    expect(withNavScript('<body><p>a</p></BODY>')).toMatch(/<p>a<\/p><script>.*<\/script><\/BODY>$/)
    expect(withNavScript('<p>no body</p>')).toMatch(/^<p>no body<\/p><script>/)
  })
  it('chooses home.html, then index.html, then the first screen, keeping a listed choice', () => {
    expect(pickScreen(['a.html', 'index.html', 'home.html'], null)).toBe('home.html')
    expect(pickScreen(['a.html', 'index.html'], 'gone.html')).toBe('index.html')
    expect(pickScreen(['b.html', 'a.html'], 'a.html')).toBe('a.html')
    expect(pickScreen([], null)).toBeNull()
    expect(screenOfNav('./pages/about.html')).toBe('about.html')
  })
  it('scales a phone to a narrow stage and never above full size', () => {
    expect(stageBox(300, 200, 'phone')).toEqual({ scale: 300 / 390, boxWidth: 300, boxHeight: 384, frameWidth: 390, frameHeight: Math.round(384 / (300 / 390)) })
    expect(stageBox(2000, 900, 'phone').scale).toBe(1)
  })
  it('reads the split and device with their defaults', () => {
    expect(readSplit()).toBe(55)
    localStorage.setItem(SPLIT_KEY, '95')
    expect(readSplit()).toBe(80)
    localStorage.setItem(SPLIT_KEY, '-3')
    expect(readSplit()).toBe(55)
    localStorage.setItem(DEVICE_KEY, 'watch')
    expect(readDevice()).toBe('phone')
  })
})

const chat = (id: string, dir: string, extra: Partial<ChatInfo> = {}): ChatInfo => ({
  id, project_id: null, title: `T${id}`, provider: 'claude', model: null, permission_mode: null, mcp_servers: null,
  workspace_kind: 'dedicated', workspace_dir: dir, session_id: null, attachments: [], is_working: false, last_answer_at: null,
  created_at: `2026-01-0${id}T00:00:00Z`, updated_at: '2026-01-01T00:00:00Z', ...extra,
})

describe('chat workspaces', () => {
  it('labels a UUID folder by its chat, and two folders named alike by their parents', () => {
    const uuid = '/h/vesk-chats/123e4567-e89b-12d3-a456-426614174000'
    const groups = groupChats([chat('1', uuid, { title: 'Plans' }), chat('2', '/a/app'), chat('3', '/b/app')])
    expect(groups.map((g) => g.label)).toEqual(['a/app', 'b/app', 'Plans'])
    expect(workspaceLabel(uuid, '  ')).toBe('123e4567-e89b-12d3-a456-426614174000')
  })
  it('a workspace of two kinds takes the first of notes, dedicated, design; groups sort notes, design, dedicated', () => {
    const g = groupChats([chat('1', '/w/x', { workspace_kind: 'design' }), chat('2', '/w/x'), chat('3', '/w/n', { workspace_kind: 'notes' }), chat('4', '/w/d', { workspace_kind: 'design' })])
    expect(g.map((x) => [x.label, x.kind])).toEqual([['Notes', 'notes'], ['d', 'design'], ['x', 'dedicated']])
    expect(g[2].kinds).toEqual(['dedicated', 'design'])
    expect(g[2].chats.map((c) => c.id)).toEqual(['2', '1'])
  })
  it('a UUID folder takes the title of its oldest chat; listed folders show unless auto-named or used', () => {
    const uuid = '/h/vesk-chats/123e4567-e89b-12d3-a456-426614174000'
    const g = groupChats(
      [chat('n', uuid, { title: 'Newer', created_at: '2026-02-02T00:00:00Z' }), chat('o', uuid, { title: 'Older', created_at: '2026-01-01T00:00:00Z' }), chat('u', '/h/vesk-chats/used-1a2b3c4d')],
      ['/h/vesk-chats/empty', '/h/vesk-chats/auto-1a2b3c4d', '/h/vesk-chats/used-1a2b3c4d'],
      isAutoNamed,
    )
    expect(g.map((x) => [x.label, x.chats.map((c) => c.id)])).toEqual([['empty', []], ['Older', ['n', 'o']], ['used-1a2b3c4d', ['u']]])
  })
  it.each([
    [{ kind: 'notes', kinds: ['notes'], dir: '/v' }, 'Notes vault'],
    [{ kind: 'dedicated', kinds: ['dedicated', 'design'], dir: '/w' }, 'Chats and design sessions - /w'],
    [{ kind: 'design', kinds: ['design'], dir: '/d' }, 'Design session - /d'],
    [{ kind: 'dedicated', kinds: ['dedicated'], dir: '/c' }, '/c'],
  ] as const)('the tooltip of %j is %s', (g, want) => expect(groupTooltip(g as never)).toBe(want))
  it('the delete-workspace text names the chats it deletes first', () => {
    expect(deleteWorkspaceText(0)).toBe('This permanently deletes the workspace folder and everything inside it.')
    expect(deleteWorkspaceText(3)).toBe('This permanently deletes 3 chat(s) in this workspace, then the workspace folder and everything inside it.')
  })
  it('auto-named folders, keys and status texts', () => {
    expect(isAutoNamed('/h/vesk-chats/plan-1a2b3c4d')).toBe(true)
    expect(isAutoNamed('/h/vesk-chats/plan')).toBe(false)
    expect(pathKey('C:\\Users\\Me\\Chats\\')).toBe('c:\\users\\me\\chats')
    expect(pathKey('\\\\?\\UNC\\srv\\share')).toBe('\\\\srv\\share')
    expect(statusText(2, 5)).toBe('2 chats are working')
    expect(statusText(0, 1)).toBe('1 unread answer')
    expect(statusText(0, 0)).toBe('')
  })
})
