// Whose scroll left a terminal's view off the bottom. The emulator moves
// its view by itself as well: while a flood is drawn a late scroll event of
// its own can take the view up a few rows, and such a view is only behind
// the output. A view the user moved (a wheel, a key, the scroll bar, a
// drag, a touch, the find bar) is being read, and keeps its place when the
// contents are replaced; one behind goes on following the output.

export interface ScrollIntent {
  // A gesture of the user's is under way, or ran so recently that the
  // scroll it causes has not arrived yet: a move now is the user's.
  gesture: boolean
  // A pointer is held down on the terminal (a drag of the scroll bar or
  // of a selection): the gesture lasts until it is let go.
  held: boolean
  // The view is off the bottom by the user's own scroll.
  userScrolled: boolean
}

export type ViewPlace = 'bottom' | 'behind' | 'reading'

export const scrollIntent = (): ScrollIntent => ({ gesture: false, held: false, userScrolled: false })

/**
 * A move of the view. At the bottom nobody is scrolled up; off it, a move
 * during a gesture is the user's, and one without leaves the view as it was
 * (the emulator moving a view the user scrolled, or one that was behind).
 */
export function noteMove(s: ScrollIntent, atBottom: boolean) {
  if (atBottom) s.userScrolled = false
  else if (s.gesture || s.held) s.userScrolled = true
}

export function placeOf(s: ScrollIntent, viewportY: number, baseY: number): ViewPlace {
  if (viewportY >= baseY) return 'bottom'
  return s.userScrolled ? 'reading' : 'behind'
}
