import { describe, expect, it } from 'vitest'
import { syncLabel, vaultTarget } from './availability'

const cluster = { node_id: 'aaaaaaaa-1', display_name: 'laptop', peers: [{ id: 'bbbbbbbb-2', display_name: 'server', connected: true }, { id: 'cccccccc-3', connected: false }] } as never

describe('the notes vault target', () => {
  it.each([
    ['', true, { connectedName: 'laptop', targetName: 'laptop', online: true, remote: false }],
    ['aaaaaaaa-1', true, { connectedName: 'laptop', targetName: 'laptop', online: true, remote: false }],
    ['bbbbbbbb-2', true, { connectedName: 'laptop', targetName: 'server', online: true, remote: true }],
    ['cccccccc-3', true, { connectedName: 'laptop', targetName: 'cccccccc', online: false, remote: true }],
    ['', false, { connectedName: 'laptop', targetName: 'laptop', online: false, remote: false }],
  ])('preferred %j, connected %s', (preferred, connected, want) => expect(vaultTarget(cluster, preferred, connected)).toEqual(want))
  it('without cluster facts a preferred node counts as offline and the connected one is "this node"', () => {
    expect(vaultTarget(null, 'x', true)).toEqual({ connectedName: 'this node', targetName: 'x', online: false, remote: true })
  })
  it.each([
    [null, 'Not synced yet'], [1000, 'Synced just now'], [990, 'Synced 14s ago'], [1000 - 125, 'Synced 2m ago'],
    [1000 - 7300, 'Synced 2h ago'], [1000 - 90000 * 2, 'Synced 2d ago'],
  ])('last sync %j reads %j', (last, want) => expect(syncLabel(last, 1004 * 1000)).toBe(want))
})
