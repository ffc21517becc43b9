import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import OutputDisplay from '../src/components/OutputDisplay.vue'
import { classifyLine, debugToggleText } from '../src/components/outputLines'
import { attachmentName, clipboardImageName, moveHandle, nodeBadge, scrollBadge, selectionAt, toolbarPosition } from '../src/terminal/pane'

describe('terminal pane texts', () => {
  it.each([
    ['web', 'laptop', 'web (laptop)'],
    ['web', null, 'web'],
    [null, 'laptop', 'laptop'],
    [null, null, ''],
  ])('node badge of %j and %j', (project, node, want) => expect(nodeBadge(project, node)).toBe(want))

  it('the scroll badge groups thousands', () => expect(scrollBadge(1234, 1234567)).toBe('1,234 / 1,234,567'))

  it.each([
    [{ name: 'notes.txt', type: 'text/plain' }, 'notes.txt'],
    [{ name: 'image.png', type: 'image/png' }, 'paste-2026-01-02T03-04-05-678Z.png'],
    [{ name: 'blob', type: 'image/svg+xml; charset=utf-8' }, 'paste-2026-01-02T03-04-05-678Z.svg+xml'],
    [{ name: '', type: '' }, 'paste-2026-01-02T03-04-05-678Z.bin'],
  ])('attachment %j is named %j', (file, want) => expect(attachmentName(file, new Date('2026-01-02T03:04:05.678Z'))).toBe(want))

  it('a clipboard image is named after the milliseconds', () => expect(clipboardImageName('image/jpeg', 1700000000000)).toBe('paste-1700000000000.jpeg'))
})

describe('touch selection', () => {
  it.each([
    ['ls -la /tmp  ', 4, { start: 3, end: 6 }],
    ['ls -la /tmp  ', 0, { start: 0, end: 2 }],
    ['ls -la /tmp  ', 10, { start: 7, end: 11 }],
    // On a blank or past the text: the line up to its last non-blank.
    ['ls -la /tmp  ', 2, { start: 0, end: 11 }],
    ['ls -la /tmp  ', 40, { start: 0, end: 11 }],
    ['', 3, { start: 0, end: 0 }],
  ])('a long press on %j at %i selects %j', (line, col, want) => expect(selectionAt(line, col)).toEqual(want))

  it('a dragged handle never passes the other end', () => {
    const cols = 80
    expect(moveHandle('start', { col: 10, row: 5 }, { col: 3, row: 5 }, cols)).toEqual({ col: 2, row: 5 })
    expect(moveHandle('end', { col: 0, row: 1 }, { col: 79, row: 1 }, cols)).toEqual({ col: 0, row: 2 })
    expect(moveHandle('end', { col: 20, row: 9 }, { col: 3, row: 5 }, cols)).toEqual({ col: 20, row: 9 })
  })

  it('the toolbar sits above the selection, below it without room, inside the window', () => {
    const win = { width: 400, height: 800 }
    expect(toolbarPosition({ left: 50, top: 300, bottom: 320 }, win)).toEqual({ left: 50, top: 249 })
    expect(toolbarPosition({ left: 50, top: 20, bottom: 40 }, win)).toEqual({ left: 50, top: 47 })
    expect(toolbarPosition({ left: 390, top: 300, bottom: 320 }, win)).toEqual({ left: 192, top: 249 })
    expect(toolbarPosition({ left: -5, top: 790, bottom: 799 }, win).left).toBe(8)
  })
})

describe('line output', () => {
  it.each([
    ['', 'blank', ''],
    ['▀▀ Session ▀▀', 'header', '▀▀ Session ▀▀'],
    ['{"type":"assistant","content_block":{"text":"hi"}}', 'assistant', 'hi'],
    ['{"type":"content_block_delta","delta":{"text":"more"}}', 'assistant', 'more'],
    ['{"type":"assistant","message":{"id":1}}', 'debug', '{"type":"assistant","message":{"id":1}}'],
    ['{"type":"result","result":"done"}', 'result', 'done'],
    ['{"type":"error","error":{"message":"boom"}}', 'error', 'boom'],
    ['{"status":1,"error":"bad"}', 'error', 'bad'],
    ['{"type":"tool_use","name":"x"}', 'tool', '{"type":"tool_use","name":"x"}'],
    ['{"type":"ping"}', 'debug', '{"type":"ping"}'],
    ['Fatal ERROR here', 'error', 'Fatal ERROR here'],
    ['{not json', 'plain', '{not json'],
    ['<b>plain</b>', 'plain', '<b>plain</b>'],
  ])('%j is %s', (line, kind, text) => expect(classifyLine(line)).toEqual({ kind, text }))

  it('the debug toggle counts', () => {
    expect(debugToggleText(1, false)).toBe('1 debug event hidden')
    expect(debugToggleText(3, false)).toBe('3 debug events hidden')
    expect(debugToggleText(3, true)).toBe('Hide 3 debug events')
  })

  it('the viewer escapes line text, hides debug lines behind the toggle and searches', async () => {
    const w = mount(OutputDisplay, { props: { lines: ['<b>x</b>', '{"type":"ping"}', 'alpha beta', 'beta'] }, attachTo: document.body })
    expect(w.findAll('.line').map((l) => l.text())).toEqual(['<b>x</b>', 'alpha beta', 'beta'])
    expect(w.find('b').exists()).toBe(false)
    await w.get('[data-testid="debug-toggle"]').trigger('click')
    expect(w.findAll('.line')).toHaveLength(4)
    // Ctrl+F opens the search only while focus is inside the viewer.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true }))
    await nextTick()
    expect(w.find('input').exists()).toBe(false)
    ;(w.element as HTMLElement).focus()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true }))
    await nextTick()
    await w.get('input').setValue('BETA')
    expect(w.get('[data-testid="match-count"]').text()).toBe('1/2')
    expect(w.findAll('mark').map((m) => m.text())).toEqual(['beta', 'beta'])
    await w.get('input').setValue('zzz')
    expect(w.get('[data-testid="match-count"]').text()).toBe('no match')
    w.unmount()
  })
})
