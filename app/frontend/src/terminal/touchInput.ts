// The input path of a terminal entry on Android and iOS touch devices: the
// textarea mirror wired to the emulator's hidden textarea.
import { log } from '../lib/diagnostics'
import type { TerminalEntry } from './entry'
import { TextareaMirror, type InputGate } from './mirror'

export function inputGate(e: TerminalEntry): InputGate {
  if (!e.inputEnabled) return e.inputPending ? 'defer' : 'swallow'
  return e.historyReplaceInFlight || e.replayDepth > 0 ? 'defer' : 'send'
}

const MIRRORED_INPUT_TYPES = ['insertText', 'insertCompositionText', 'insertReplacementText']

/** Installs the mirror on the entry's textarea; `ios` adds the lagging-value path of iOS keyboards. */
export function installTextareaMirror(
  e: TerminalEntry,
  opts: { ios: boolean; send: (data: string) => void; keyboardOpen: () => boolean },
): TextareaMirror | null {
  const ta = e.term.textarea
  if (!ta) return null
  const m = new TextareaMirror({
    now: () => performance.now(),
    gate: () => inputGate(e),
    send: opts.send,
    defer: (data) => (e.deferredInput += data),
    keyboardOpen: opts.keyboardOpen,
    log: (message, fields) => log.debug('terminal-mirror', message, { session_id: e.sessionId, ...fields }),
  })
  m.resync(ta.value)
  const resync = () => m.resync(ta.value)
  const onInput = () => m.mirror(ta.value)
  const onCompositionStart = () => {
    m.compositionStart()
    composition = { before: ta.value, start: ta.selectionStart ?? ta.value.length, end: ta.selectionEnd ?? ta.value.length, generation: m.generation }
  }
  const onCompositionEnd = () => m.compositionEnd(ta.value)
  let composition: { before: string; start: number; end: number; generation: number } | null = null
  // iOS keyboards may report text before the textarea shows it; mirror the
  // value it will have when it still lags after the event.
  const whenLagging = (before: string, candidate: string, generation: number) =>
    setTimeout(() => {
      if (ta.value === before && candidate !== before) m.mirrorFromEvent(candidate, generation)
    })
  const onCompositionUpdate = (ev: CompositionEvent) => {
    if (!composition || ev.data == null) return
    const c = composition
    whenLagging(ta.value, c.before.slice(0, c.start) + ev.data + c.before.slice(c.end), c.generation)
  }
  const onBeforeInput = (ev: InputEvent) => {
    if (!ev.data || !MIRRORED_INPUT_TYPES.includes(ev.inputType) || ev.isComposing) return
    const start = ta.selectionStart ?? ta.value.length
    const end = ta.selectionEnd ?? ta.value.length
    whenLagging(ta.value, ta.value.slice(0, start) + ev.data + ta.value.slice(end), m.generation)
  }
  const listeners: [string, EventListener][] = [
    ['input', onInput],
    ['compositionstart', onCompositionStart],
    ['compositionend', onCompositionEnd],
    ['focus', resync],
    ['blur', resync],
  ]
  if (opts.ios) listeners.push(['compositionupdate', onCompositionUpdate as EventListener], ['beforeinput', onBeforeInput as EventListener])
  for (const [name, fn] of listeners) ta.addEventListener(name, fn)
  e.disposers.push(() => {
    for (const [name, fn] of listeners) ta.removeEventListener(name, fn)
  })
  log.info('terminal', 'installed textarea mirror', { ios: opts.ios, session_id: e.sessionId })
  return m
}
