// Daemon errors that only report a session that is gone, a claim that failed
// or a node outside a cluster: logged, but neither stored nor shown.
const ID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'
const PATTERNS: RegExp[] = [
  /not part of a cluster/,
  /not in cluster mode/,
  /^failed to claim session:/,
  new RegExp(`session\\s+${ID}\\s+not\\s+found`, 'i'),
  /session not found:[0-9a-fA-F-]{36}/i,
  // A daemon that does not name the session in its reply.
  /^session not found$/i,
  new RegExp(`^cannot (subscribe|attach) to session ${ID}:`),
  new RegExp(`^session ${ID} has no active PTY process$`),
]

export function isIgnorableDaemonError(message: string): boolean {
  return PATTERNS.some((re) => re.test(message))
}

/** The message names sessions, and `id` is not one of them: it is another session's error. */
export function namesOnlyOtherSessions(message: string, id: string): boolean {
  const named: string[] = message.toLowerCase().match(new RegExp(ID, 'g')) ?? []
  return named.length > 0 && !named.includes(id.toLowerCase())
}
