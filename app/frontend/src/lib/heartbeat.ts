// The age of the newest peer heartbeat, as the navigation footer shows it.
export const HEARTBEAT_INTERVAL_MS = 5_000

export function heartbeatAge(ageMs: number | null): { text: string; tone: string } {
  if (ageMs === null) return { text: 'N/A', tone: 'text-destructive' }
  const text = ageMs < 1500 ? '<1s' : ageMs < 60_000 ? `${Math.floor(ageMs / 1000)}s` : `${Math.floor(ageMs / 60_000)}m`
  const tone = ageMs < 3 * HEARTBEAT_INTERVAL_MS ? 'text-success' : ageMs < 6 * HEARTBEAT_INTERVAL_MS ? 'text-warning' : 'text-destructive'
  return { text, tone }
}
