import { describe, expect, it } from 'vitest'
import {
  balance, dragSizes, emptyRoot, leaves, newLeaf, paneRects, projectKeyOf, removePane, sessionLabels, spatialNeighbour,
  splitLeaf, assignLayoutColors, LAYOUT_COLORS, SSH_PROJECT_KEY, type PaneNode,
} from './paneTree'
import type { SessionInfo } from '../../stores/types'

const ids = (n: number) => ({ split: `s${n}`, leaf: `l${n}` })

describe('pane tree edits', () => {
  it('splitting the root leaf "v" puts the old leaf on top and a new empty one below, 50/50', () => {
    const t = splitLeaf(emptyRoot(), 'root', 'v', 'after', ids(1))
    expect(t).toEqual({ type: 'split', id: 's1', dir: 'v', sizes: [50, 50], children: [emptyRoot(), newLeaf('l1')] })
    expect(leaves(splitLeaf(emptyRoot(), 'root', 'h', 'before', ids(2))).map((l) => l.id)).toEqual(['l2', 'root'])
  })

  it('closing one of three panes scales the others to 100; one of two leaves the other alone', () => {
    const three: PaneNode = { type: 'split', id: 's', dir: 'h', sizes: [20, 30, 50], children: [newLeaf('a'), newLeaf('b'), newLeaf('c')] }
    const two = removePane(three, 'a') as Extract<PaneNode, { type: 'split' }>
    expect(two.sizes.reduce((x, y) => x + y, 0)).toBeCloseTo(100)
    expect(two.sizes[0]).toBeCloseTo(37.5)
    expect(removePane(two, 'b')).toEqual(newLeaf('c'))
  })

  it('balancing gives every split equal shares', () => {
    const t = splitLeaf(splitLeaf(emptyRoot(), 'root', 'h', 'after', ids(1)), 'l1', 'v', 'after', ids(2))
    const b = balance({ ...(t as any), sizes: [80, 20] }) as any
    expect(b.sizes).toEqual([50, 50])
  })

  it('a divider never makes a pane smaller than a tenth of the pair', () => {
    expect(dragSizes([50, 50], 0, [50, 50], -60)).toEqual([10, 90])
    expect(dragSizes([50, 50], 0, [50, 50], 45)).toEqual([90, 10])
    expect(dragSizes([30, 30, 40], 1, [30, 30, 40], 5)).toEqual([30, 35, 35])
  })
})

describe('pane rectangles and spatial navigation', () => {
  const tree: PaneNode = {
    type: 'split', id: 's', dir: 'h', sizes: [50, 50],
    children: [newLeaf('left'), { type: 'split', id: 't', dir: 'v', sizes: [50, 50], children: [newLeaf('tr'), newLeaf('br')] }],
  }
  it('lays children side by side or stacked with 4 px gaps', () => {
    expect(paneRects(tree, 1004, 604)).toEqual([
      { paneId: 'left', x: 0, y: 0, width: 500, height: 604 },
      { paneId: 'tr', x: 504, y: 0, width: 500, height: 300 },
      { paneId: 'br', x: 504, y: 304, width: 500, height: 300 },
    ])
    expect(paneRects(tree, 0, 600)).toEqual([])
  })
  it.each([
    ['left', 'right', 'tr'],
    ['tr', 'down', 'br'],
    ['br', 'left', 'left'],
    ['left', 'left', null],
  ] as const)('from %s %s goes to %s', (from, dir, to) => {
    expect(spatialNeighbour(paneRects(tree, 1004, 604), from, dir)).toBe(to)
  })
})

const session = (id: string, over: Partial<SessionInfo> = {}): SessionInfo => ({ id, mode: 'pty', working_dir: '/w/app', created_at: `2026-01-01T00:00:0${id.length}Z`, ...over })

describe('project keys and labels', () => {
  it('keys SSH terminals together and others by folder and node', () => {
    expect(projectKeyOf(session('a', { command: '/usr/bin/ssh host' }))).toBe(SSH_PROJECT_KEY)
    expect(projectKeyOf(session('a', { project_root: '/p', node_id: 'n1' }))).toBe('/p\0n1')
    expect(projectKeyOf(session('a'))).toBe('/w/app')
  })

  it('numbers equal labels in creation order and marks a session that waits for input', () => {
    const memory = new Map<string, string>()
    const list = [session('bb', { awaiting_input: false }), session('a', { awaiting_input: true })]
    expect(sessionLabels(list, {}, memory)).toEqual({ a: '? app (1)', bb: 'app (2)' })
    // A title change keeps the number while the group has two members.
    expect(sessionLabels(list, { a: '⠋ vim' }, memory)).toEqual({ a: '? app (1)', bb: 'app (2)' })
    // Alone again: no number.
    expect(sessionLabels([list[1]], {}, memory)).toEqual({ a: '? app' })
  })

  it('a spinner title gives the title without its glyph', () => {
    expect(sessionLabels([session('a')], { a: '⠙ claude' }, new Map())).toEqual({ a: 'claude' })
  })
})

it('layout colours: the first free colour, kept by a layout as long as it qualifies', () => {
  const first = assignLayoutColors(['b', 'a'], {})
  expect(first).toEqual({ a: LAYOUT_COLORS[0], b: LAYOUT_COLORS[1] })
  expect(assignLayoutColors(['b', 'c'], first)).toEqual({ b: LAYOUT_COLORS[1], c: LAYOUT_COLORS[0] })
})
