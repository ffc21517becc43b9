// Which rows of the daemon's history a terminal holds from its first line on.
// Older pages join it exactly or are not shown, so it follows every change of
// that first line: rows put in front of it, and rows the emulator drops from
// the top as output goes on past its scrollback limit (counted as they go,
// one line a row: the daemon lays its rows out at the terminal's width). After
// a reset it did not make, or a change of width, it is unknown until the next
// snapshot.
import type { Terminal } from '@xterm/xterm'
import type { HistoryPaging } from '../features/sessions/stream'
import { log } from '../lib/diagnostics'
import { watchTopDrops, type TopDrops } from './prepend'

export interface HeldRows {
  paging: HistoryPaging
  // Null where the emulator does not tell its drops (none are counted).
  drops: TopDrops | null
}

interface Holder {
  sessionId: string
  term: Terminal
  held: HeldRows | null
}

/**
 * The emulator's first line is from now on the first row of `paging` (null:
 * rows of no known window). Called when that is true of its buffer as it is
 * now: before the first contents of a new emulator are written, right after
 * a reset, right after rows went in front.
 */
export function holdRows(e: Holder, paging: HistoryPaging | null) {
  e.held?.drops?.dispose()
  e.held = paging ? { paging, drops: watchTopDrops(e.term) } : null
}

/** The rows held now, with the drops since last asked counted in. */
export function heldRows(e: Holder): HistoryPaging | null {
  const h = e.held
  if (!h) return null
  if (h.drops && !h.drops.current) {
    log.info('terminal', 'rows held no longer known (contents reset or laid out anew)', { session_id: e.sessionId, start_row: h.paging.startRow })
    holdRows(e, null)
    return null
  }
  if (h.drops?.dropped) {
    h.paging = { ...h.paging, startRow: h.paging.startRow + h.drops.dropped }
    h.drops.dropped = 0
  }
  return h.paging
}

/** Rows went in front of the first line held: `paging` now names it. */
export function heldFrom(e: Holder, paging: HistoryPaging) {
  if (e.held && heldRows(e)) e.held.paging = paging
  else holdRows(e, paging)
}
