// How the Tasks page writes schedules, durations, statuses and environment
// text; pure, so the rules are tested apart from the view.
import type { TaskSchedule } from './tasks'
import type { IconName } from '../../lib/icons'

export function scheduleText(s: TaskSchedule | null | undefined): string {
  if (!s) return '-'
  if (s.type === 'one_shot') return 'One-shot'
  if (s.type === 'cron') return `Cron: ${s.expression}`
  if (s.type === 'interval' && Number.isFinite(s.seconds)) {
    const n = s.seconds
    if (n % 3600 === 0) return `Every ${n / 3600}h`
    if (n % 60 === 0) return `Every ${n / 60}m`
    return `Every ${n}s`
  }
  return '-'
}

export function runDuration(startedAt: string | null | undefined, finishedAt: string | null | undefined): string {
  if (!startedAt || !finishedAt) return '-'
  const ms = Date.parse(finishedAt) - Date.parse(startedAt)
  if (!Number.isFinite(ms) || ms < 0) return '-'
  if (ms < 1000) return `${ms}ms`
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`
  const minutes = Math.floor(ms / 60_000)
  return `${minutes}m ${Math.round((ms - minutes * 60_000) / 1000)}s`
}

/** One KEY=value per line; blanks, comments and nameless lines are skipped; later lines win. */
export function parseEnv(text: string): Record<string, string> {
  const out: Record<string, string> = {}
  for (const raw of text.split('\n')) {
    const line = raw.trim()
    if (!line || line.startsWith('#') || line.startsWith('=')) continue
    const eq = line.indexOf('=')
    if (eq < 0) continue
    const name = line.slice(0, eq).trim()
    if (name) out[name] = line.slice(eq + 1)
  }
  return out
}

export function writeEnv(env: Record<string, string> | null | undefined): string {
  return Object.entries(env ?? {}).map(([k, v]) => `${k}=${v}`).join('\n')
}

type Variant = 'default' | 'secondary' | 'destructive' | 'outline'
type StatusMark = { label: string; variant: Variant; icon: IconName }

export const TASK_STATUS: Record<string, StatusMark> = {
  pending: { label: 'Pending', variant: 'secondary', icon: 'circle' },
  running: { label: 'Running', variant: 'default', icon: 'running' },
  completed: { label: 'Done', variant: 'outline', icon: 'done' },
  failed: { label: 'Failed', variant: 'destructive', icon: 'failed' },
  cancelled: { label: 'Cancelled', variant: 'secondary', icon: 'cancelled' },
}

export function taskStatus(status: string): StatusMark {
  return TASK_STATUS[status] ?? { label: status, variant: 'secondary', icon: 'circle' }
}

export const RUN_STATUS: Record<string, StatusMark> = {
  running: { label: 'Running', variant: 'secondary', icon: 'running' },
  completed: { label: 'Completed', variant: 'default', icon: 'done' },
  failed: { label: 'Failed', variant: 'destructive', icon: 'failed' },
  timed_out: { label: 'Timed out', variant: 'destructive', icon: 'timer' },
  cancelled: { label: 'Cancelled', variant: 'outline', icon: 'cancelled' },
  interrupted: { label: 'Interrupted', variant: 'outline', icon: 'interrupted' },
}

export function runStatus(status: string): StatusMark {
  return RUN_STATUS[status] ?? { label: status, variant: 'outline', icon: 'circle' }
}
