// Store tables are replaced, never changed in place, so that views see each change.

/** A copy of `table` with `key` set to `value`, or without `key` when `value` is undefined. */
export function withEntry<T>(table: Record<string, T>, key: string, value: T | undefined): Record<string, T> {
  const next = { ...table }
  if (value === undefined) delete next[key]
  else next[key] = value
  return next
}
