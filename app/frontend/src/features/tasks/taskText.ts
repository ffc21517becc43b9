// How the Tasks page writes schedules, durations, statuses and environment
// text; pure, so the rules are tested apart from the view.
import type { TaskSchedule } from './tasks'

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

export const TASK_STATUS: Record<string, { label: string; variant: Variant; icon: string }> = {
  pending: { label: 'Pending', variant: 'secondary', icon: '○' },
  running: { label: 'Running', variant: 'default', icon: '●' },
  completed: { label: 'Done', variant: 'outline', icon: '✓' },
  failed: { label: 'Failed', variant: 'destructive', icon: '!' },
  cancelled: { label: 'Cancelled', variant: 'secondary', icon: '✕' },
}

export function taskStatus(status: string) {
  return TASK_STATUS[status] ?? { label: status, variant: 'secondary' as Variant, icon: '○' }
}

export const RUN_STATUS: Record<string, { label: string; variant: Variant; icon: string }> = {
  running: { label: 'Running', variant: 'secondary', icon: '●' },
  completed: { label: 'Completed', variant: 'default', icon: '✓' },
  failed: { label: 'Failed', variant: 'destructive', icon: '!' },
  timed_out: { label: 'Timed out', variant: 'destructive', icon: '⏱' },
  cancelled: { label: 'Cancelled', variant: 'outline', icon: '✕' },
  interrupted: { label: 'Interrupted', variant: 'outline', icon: '⚡' },
}

export function runStatus(status: string) {
  return RUN_STATUS[status] ?? { label: status, variant: 'outline' as Variant, icon: '○' }
}
