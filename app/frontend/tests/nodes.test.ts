import { describe, expect, it } from 'vitest'
import { defaultShellLabel, nodeOptions, nodeShells, presetFor, selectorText } from '../src/lib/nodes'

describe('node selector options', () => {
  const cluster = { node_id: 'aaaaaaaa-1111', display_name: '', peers: [{ id: 'bbbbbbbb-2222', display_name: 'build', connected: false }] }
  it('lists the connected node first, then the peers, marking offline ones', () => {
    expect(nodeOptions(cluster as any)).toEqual([
      { id: 'aaaaaaaa-1111', label: 'aaaaaaaa', online: true },
      { id: 'bbbbbbbb-2222', label: 'build', online: false },
    ])
    expect(nodeOptions(null)).toEqual([])
  })
  it.each([
    ['bbbbbbbb-2222', undefined, 'build (offline)'],
    ['cccccccc-gone', undefined, 'cccccccc'],
    ['', 'Any node', 'Any node'],
    ['', undefined, 'Select node'],
  ])('value %j shows %j', (value, clear, want) => {
    expect(selectorText(nodeOptions(cluster as any), value, 'Select node', clear)).toBe(want)
  })
})

describe('node shell choices', () => {
  it('offers seven presets on a Windows node, four elsewhere, and only enabled commands when there are any', () => {
    expect(nodeShells('windows-x64', [])).toHaveLength(7)
    expect(nodeShells('linux-x64', null).map((c) => c.label)).toEqual(['Bash', 'Zsh', 'Fish', 'sh'])
    expect(nodeShells('linux-x64', [{ name: 'a' }, { name: 'b', enabled: true }, { name: 'c', enabled: false }]).map((c) => c.value)).toEqual(['a', 'b'])
  })
  it.each([
    ['C:\\Tools\\pwsh.exe -NoLogo', 'PowerShell Core (pwsh)'],
    ['/usr/bin/fish', 'Fish'],
    ['tmux', null],
    ['C:\\Program Files\\PowerShell\\7\\pwsh.exe', null],
    ['', null],
  ])('%j matches %j', (text, label) => {
    expect(presetFor(nodeShells('windows-x64', []), text)?.label ?? null).toBe(label)
  })
  it('labels the node default by the matching choice', () => {
    expect(defaultShellLabel(nodeShells('linux-x64', []), '/bin/bash')).toBe('Node default (Bash)')
    expect(defaultShellLabel(nodeShells('linux-x64', []), null)).toBe('Node default')
  })
})
