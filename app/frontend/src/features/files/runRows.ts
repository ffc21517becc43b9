// The run panel's rows: detected runners, saved commands and the commands
// recorded in terminals, merged and grouped ("Pinned", each runner group
// with its dev-like runners first, then "Recent" by use).
import type { DetectedRunner } from './manifests'

/** A stored runner entry (kept by the app core per project). */
export interface RunnerEntry {
  id: string
  label: string
  command: string
  cwd: string
  custom: boolean
  pinned: boolean
}

export interface Recorded {
  command: string
  count: number
  pinned: boolean
}

export interface RunRow {
  key: string
  label: string
  command: string
  cwd: string
  kind: 'runner' | 'custom' | 'recorded'
  pinned: boolean
  count: number | null
  devLike: boolean
  runner?: DetectedRunner
  recorded?: Recorded
}

export interface RunGroup {
  name: string
  rows: RunRow[]
}

export function runGroups(detected: DetectedRunner[], saved: RunnerEntry[], recorded: Recorded[]): RunGroup[] {
  const usage = new Map(recorded.map((r) => [r.command, r]))
  const savedById = new Map(saved.map((s) => [s.id, s]))
  const rows: (RunRow & { group: string })[] = []
  const commands = new Set<string>()
  for (const d of detected) {
    const rec = usage.get(d.command)
    commands.add(d.command)
    rows.push({
      key: `runner:${d.id}`, label: d.label, command: d.command, cwd: d.cwd, kind: 'runner', devLike: d.devLike, runner: d, recorded: rec,
      pinned: !!savedById.get(d.id)?.pinned || !!rec?.pinned, count: rec?.count ?? null, group: d.group,
    })
  }
  for (const s of saved) {
    if (!s.custom || commands.has(s.command)) continue
    commands.add(s.command)
    const rec = usage.get(s.command)
    rows.push({
      key: s.id, label: s.label, command: s.command, cwd: s.cwd, kind: 'custom', devLike: false, recorded: rec,
      pinned: s.pinned || !!rec?.pinned, count: rec?.count ?? null, group: 'Custom',
    })
  }
  for (const r of recorded) {
    if (commands.has(r.command)) continue
    rows.push({ key: `recorded:${r.command}`, label: r.command, command: r.command, cwd: '', kind: 'recorded', devLike: false, recorded: r, pinned: r.pinned, count: r.count, group: 'Recent' })
  }
  const groups: RunGroup[] = []
  const pinned = rows.filter((r) => r.pinned)
  if (pinned.length) groups.push({ name: 'Pinned', rows: pinned })
  const rest = rows.filter((r) => !r.pinned)
  const names: string[] = []
  for (const r of rest) if (r.group !== 'Recent' && !names.includes(r.group)) names.push(r.group)
  for (const name of names) {
    const inGroup = rest.filter((r) => r.group === name)
    groups.push({ name, rows: [...inGroup.filter((r) => r.devLike), ...inGroup.filter((r) => !r.devLike)] })
  }
  const recent = rest.filter((r) => r.group === 'Recent').sort((a, b) => (b.count ?? 0) - (a.count ?? 0))
  if (recent.length) groups.push({ name: 'Recent', rows: recent })
  return groups
}
