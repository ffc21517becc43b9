// The next times a cron expression fires, in UTC, for the preview below the
// schedule field. The daemon decides the real schedule; this follows its
// rules: six fields (seconds first) and an optional year, days of week 1-7
// with Sunday 1, names for months and days.
import { capitalise } from '../../lib/text'

interface Field {
  min: number
  max: number
  names?: Record<string, number>
}

const MONTHS: Record<string, number> = {
  jan: 1, january: 1, feb: 2, february: 2, mar: 3, march: 3, apr: 4, april: 4, may: 5, jun: 6, june: 6,
  jul: 7, july: 7, aug: 8, august: 8, sep: 9, september: 9, oct: 10, october: 10, nov: 11, november: 11,
  dec: 12, december: 12,
}
const DAYS: Record<string, number> = {
  sun: 1, sunday: 1, mon: 2, monday: 2, tue: 3, tues: 3, tuesday: 3, wed: 4, wednesday: 4, thu: 5, thurs: 5,
  thursday: 5, fri: 6, friday: 6, sat: 7, saturday: 7,
}
const FIELDS: Field[] = [
  { min: 0, max: 59 },
  { min: 0, max: 59 },
  { min: 0, max: 23 },
  { min: 1, max: 31 },
  { min: 1, max: 12, names: MONTHS },
  { min: 1, max: 7, names: DAYS },
  { min: 1970, max: 2099 },
]
const ALIASES: Record<string, string> = {
  '@yearly': '0 0 0 1 1 *', '@annually': '0 0 0 1 1 *', '@monthly': '0 0 0 1 * *', '@weekly': '0 0 0 * * 1',
  '@daily': '0 0 0 * * *', '@hourly': '0 0 * * * *',
}

export interface CronSchedule {
  sets: Set<number>[]
  years: Set<number> | null
}

function value(text: string, f: Field): number {
  if (/^\d+$/.test(text)) return Number(text)
  if (f.names) {
    const v = f.names[text.toLowerCase()]
    if (v === undefined) throw new Error(`'${text}' is not a valid name`)
    return v
  }
  throw new Error(`'${text}' is not a valid value`)
}

function parseField(text: string, f: Field): Set<number> {
  const out = new Set<number>()
  for (const raw of text.split(',')) {
    const part = raw.trim()
    if (!part) throw new Error('empty value')
    const pieces = part.split('/')
    if (pieces.length > 2) throw new Error(`'${part}' has too many '/'`)
    let step = 1
    if (pieces.length === 2) {
      if (!/^\d+$/.test(pieces[1]) || Number(pieces[1]) < 1) throw new Error(`'${pieces[1]}' is not a valid step`)
      step = Number(pieces[1])
    }
    const base = pieces[0]
    let start: number
    let end: number
    if (base === '*' || base === '?') {
      start = f.min
      end = f.max
    } else if (base.includes('-')) {
      const [a, b] = base.split('-', 2)
      if (!a || !b) throw new Error(`'${base}' is not a valid range`)
      start = value(a, f)
      end = value(b, f)
    } else {
      start = value(base, f)
      end = pieces.length === 2 ? f.max : start
    }
    if (start < f.min || end > f.max || start > end) throw new Error(`'${part}' is out of range (${f.min}-${f.max})`)
    for (let v = start; v <= end; v += step) out.add(v)
  }
  return out
}

export function parseCron(expression: string): CronSchedule {
  let text = expression.trim()
  if (!text) throw new Error('expression is empty')
  text = ALIASES[text.toLowerCase()] ?? text
  const parts = text.split(/\s+/)
  if (parts.length !== 6 && parts.length !== 7) throw new Error(`expected 6 or 7 fields, found ${parts.length}`)
  const sets = parts.slice(0, 6).map((p, i) => parseField(p, FIELDS[i]))
  return { sets, years: parts.length === 7 ? parseField(parts[6], FIELDS[6]) : null }
}

/** Up to `count` firing times after `now`, searching no further than six years on. */
export function nextRuns(schedule: CronSchedule, now: Date, count = 3): Date[] {
  const [sec, min, hour, dom, month, dow] = schedule.sets
  const found: Date[] = []
  const lastYear = now.getUTCFullYear() + 6
  let t = new Date(Math.floor(now.getTime() / 1000) * 1000 + 1000)
  for (let steps = 0; steps < 500_000 && found.length < count; steps++) {
    const y = t.getUTCFullYear()
    if (y > lastYear) break
    if (schedule.years && !schedule.years.has(y)) {
      t = new Date(Date.UTC(y + 1, 0, 1))
      continue
    }
    if (!month.has(t.getUTCMonth() + 1)) {
      t = new Date(Date.UTC(y, t.getUTCMonth() + 1, 1))
      continue
    }
    if (!dom.has(t.getUTCDate()) || !dow.has(t.getUTCDay() + 1)) {
      t = new Date(Date.UTC(y, t.getUTCMonth(), t.getUTCDate() + 1))
      continue
    }
    if (!hour.has(t.getUTCHours())) {
      t = new Date(Date.UTC(y, t.getUTCMonth(), t.getUTCDate(), t.getUTCHours() + 1))
      continue
    }
    if (!min.has(t.getUTCMinutes())) {
      t = new Date(Date.UTC(y, t.getUTCMonth(), t.getUTCDate(), t.getUTCHours(), t.getUTCMinutes() + 1))
      continue
    }
    if (!sec.has(t.getUTCSeconds())) {
      t = new Date(t.getTime() + 1000)
      continue
    }
    found.push(t)
    t = new Date(t.getTime() + 1000)
  }
  return found
}

export type CronPreview = { ok: true; runs: Date[] } | { ok: false; error: string }

export function cronPreview(expression: string, now = new Date()): CronPreview {
  try {
    return { ok: true, runs: nextRuns(parseCron(expression), now) }
  } catch (e) {
    return { ok: false, error: `Invalid cron: ${capitalise(e instanceof Error ? e.message : String(e))}` }
  }
}

export const NO_RUN_SOON = 'Valid, but no run scheduled within the next 6 years.'
