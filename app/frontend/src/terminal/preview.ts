// The page's one file preview: which path it shows, where, and whether it is
// pinned; hovering a file link shows it after a pause, leaving hides it after
// one, clicking pins it. The overlay component draws it.
import { shallowRef } from 'vue'

export const HOVER_SHOW_MS = 250
export const LEAVE_HIDE_MS = 250
export const PREVIEW_MAX_WIDTH_PX = 420
export const PREVIEW_EDGE_PX = 8
/** Below this much room under the link the preview goes above it (when there is more room there). */
export const PREVIEW_MIN_BELOW_PX = 180
const PREVIEW_GAP_PX = 4

/** The link's box in window coordinates. */
export interface AnchorRect {
  left: number
  top: number
  bottom: number
}

export interface PreviewTarget {
  path: string
  /** The session's node: its id, the connected node's id, or "standalone". */
  nodeId: string
  nodeLabel: string
  anchor: AnchorRect
  pinned: boolean
}

export const preview = shallowRef<PreviewTarget | null>(null)

let showTimer: ReturnType<typeof setTimeout> | null = null
let hideTimer: ReturnType<typeof setTimeout> | null = null

function clearTimers() {
  if (showTimer) clearTimeout(showTimer)
  if (hideTimer) clearTimeout(hideTimer)
  showTimer = hideTimer = null
}

/** The pointer rests on a link: show it after the pause, unless a preview is pinned. */
export function hoverLink(target: Omit<PreviewTarget, 'pinned'>) {
  if (preview.value?.pinned) return
  clearTimers()
  const same = preview.value && preview.value.path === target.path && preview.value.nodeId === target.nodeId
  if (same) return
  showTimer = setTimeout(() => {
    showTimer = null
    preview.value = { ...target, pinned: false }
  }, HOVER_SHOW_MS)
}

/** The pointer left a link (or the preview): an unpinned preview hides after the pause. */
export function leaveLink() {
  if (showTimer) clearTimeout(showTimer)
  showTimer = null
  if (!preview.value || preview.value.pinned || hideTimer) return
  hideTimer = setTimeout(() => {
    hideTimer = null
    if (preview.value && !preview.value.pinned) preview.value = null
  }, LEAVE_HIDE_MS)
}

/** Entering the preview keeps it. */
export function enterPreview() {
  if (hideTimer) clearTimeout(hideTimer)
  hideTimer = null
}

/** A click on a link pins its preview at once. */
export function pinLink(target: Omit<PreviewTarget, 'pinned'>) {
  clearTimers()
  preview.value = { ...target, pinned: true }
}

export function closePreview() {
  clearTimers()
  preview.value = null
}

export interface Placement {
  left: number
  width: number
  maxHeight: number
  /** Distance of the top edge from the window's top (placed below the link)... */
  top?: number
  /** ...or of the bottom edge from the window's bottom (placed above it). */
  bottom?: number
}

/**
 * Below the link, or above it when less than 180 px are left below and more
 * room is above; at most 420 px wide and at least 8 px from every edge.
 */
export function placePreview(anchor: AnchorRect, viewport: { width: number; height: number }): Placement {
  const width = Math.max(0, Math.min(PREVIEW_MAX_WIDTH_PX, viewport.width - 2 * PREVIEW_EDGE_PX))
  const left = Math.max(PREVIEW_EDGE_PX, Math.min(anchor.left, viewport.width - PREVIEW_EDGE_PX - width))
  const below = viewport.height - anchor.bottom
  const above = anchor.top
  if (below < PREVIEW_MIN_BELOW_PX && above > below) {
    const edge = Math.max(PREVIEW_EDGE_PX, anchor.top - PREVIEW_GAP_PX)
    return { left, width, bottom: viewport.height - edge, maxHeight: Math.max(0, edge - PREVIEW_EDGE_PX) }
  }
  const top = Math.min(viewport.height - PREVIEW_EDGE_PX, Math.max(PREVIEW_EDGE_PX, anchor.bottom + PREVIEW_GAP_PX))
  return { left, width, top, maxHeight: Math.max(0, viewport.height - PREVIEW_EDGE_PX - top) }
}

/** The first lines of a text and whether it holds more (a final line feed ends the last line). */
export function firstLines(text: string, count: number): { lines: string[]; truncated: boolean } {
  const all = text.split('\n')
  if (all.length > 1 && all[all.length - 1] === '') all.pop()
  return { lines: all.slice(0, count), truncated: all.length > count }
}
