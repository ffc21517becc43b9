// Per-project counts of submitted commands: one-line prompts sent to agent
// sessions and command lines typed into terminals. A terminal line counts
// only when the session echoed it: what is typed at a prompt that hides its
// echo (a password or passphrase) is never recorded.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../bridge'
import { errorText } from '../lib/text'

export interface UsageEntry {
  command: string
  count: number
  pinned: boolean
}

export const SAVE_DELAY_MS = 300
/** How long a submitted line waits for its echo before it is forgotten. */
export const ECHO_WAIT_MS = 1500
const ECHO_BUFFER_CHARS = 4096

export function normalizeEntries(list: unknown): UsageEntry[] {
  const out: UsageEntry[] = []
  if (!Array.isArray(list)) return out
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue
    const command = String((raw as UsageEntry).command ?? '').trim()
    if (!command) continue
    const c = Number((raw as UsageEntry).count)
    const count = Number.isFinite(c) ? Math.max(0, Math.trunc(c)) : 0
    const pinned = !!(raw as UsageEntry).pinned
    const existing = out.find((e) => e.command === command)
    if (existing) {
      existing.count += count
      existing.pinned ||= pinned
    } else out.push({ command, count, pinned })
  }
  return out
}

interface Pending {
  line: string
  echo: string
  timer: ReturnType<typeof setTimeout>
  projectId: string
}

interface Tracker {
  draft: string
  inPaste: boolean
  historyEdited: boolean
  // Output seen since the first keystroke of the current draft.
  draftStarted: boolean
  echo: string
  pending: Pending | null
  // Carry of an escape sequence split across output chunks.
  outCarry: string
}

const newTracker = (): Tracker => ({
  draft: '', inPaste: false, historyEdited: false, draftStarted: false, echo: '', pending: null, outCarry: '',
})

/** Visible text of terminal output: escape sequences and other controls removed, CR and LF kept. */
export function visibleText(data: string): { text: string; carry: string } {
  let text = ''
  let i = 0
  while (i < data.length) {
    const ch = data[i]
    if (ch === '\x1b') {
      const next = data[i + 1]
      if (next === undefined) return { text, carry: data.slice(i) }
      if (next === '[') {
        let j = i + 2
        while (j < data.length && !(data.charCodeAt(j) >= 0x40 && data.charCodeAt(j) <= 0x7e)) j++
        if (j >= data.length) return { text, carry: data.slice(i) }
        i = j + 1
      } else if (next === ']' || next === 'P' || next === '_') {
        let j = i + 2
        while (j < data.length && data[j] !== '\x07' && !(data[j] === '\x1b' && data[j + 1] === '\\')) j++
        if (j >= data.length) return { text, carry: data.slice(i) }
        i = data[j] === '\x07' ? j + 1 : j + 2
      } else i += 2
      continue
    }
    if (ch === '\b') text = text.slice(0, -1)
    else if (ch === '\r' || ch === '\n' || ch >= ' ') text += ch
    i++
  }
  return { text, carry: '' }
}

export const useCommandUsageStore = defineStore('commandUsage', () => {
  const entries = ref<Record<string, UsageEntry[]>>({})
  const loading = ref<Set<string>>(new Set())
  const errors = ref<Record<string, string | null>>({})
  const loaded = new Set<string>()
  const inFlight = new Map<string, Promise<void>>()
  const saveTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const trackers = new Map<string, Tracker>()
  const readers = new Map<string, () => string | null | undefined>()
  // Whether the session's cursor line shows a shell prompt: a line typed or
  // pasted into a program that runs (a token into `cat`, a REPL without one)
  // is no command of the Run panel.
  const promptReaders = new Map<string, () => boolean>()

  function getEntries(projectId: string): UsageEntry[] {
    return [...(entries.value[projectId] ?? [])].sort(
      (a, b) => Number(b.pinned) - Number(a.pinned) || b.count - a.count || a.command.localeCompare(b.command),
    )
  }
  const isLoading = (projectId: string) => loading.value.has(projectId)
  const getError = (projectId: string) => errors.value[projectId] ?? null

  function setLoading(projectId: string, on: boolean) {
    const next = new Set(loading.value)
    if (on) next.add(projectId)
    else next.delete(projectId)
    loading.value = next
  }

  function ensureLoaded(projectId: string): Promise<void> {
    if (loaded.has(projectId)) return Promise.resolve()
    const running = inFlight.get(projectId)
    if (running) return running
    setLoading(projectId, true)
    errors.value = { ...errors.value, [projectId]: null }
    const p = (async () => {
      try {
        const stored = normalizeEntries(await invoke('load_project_command_usage', { projectId }))
        const mem = entries.value[projectId]
        entries.value = { ...entries.value, [projectId]: mem?.length ? normalizeEntries([...stored, ...mem]) : stored }
        loaded.add(projectId)
      } catch (e) {
        errors.value = { ...errors.value, [projectId]: errorText(e) }
        throw e
      } finally {
        setLoading(projectId, false)
        inFlight.delete(projectId)
      }
    })()
    inFlight.set(projectId, p)
    return p
  }

  function scheduleSave(projectId: string) {
    const old = saveTimers.get(projectId)
    if (old) clearTimeout(old)
    saveTimers.set(projectId, setTimeout(async () => {
      saveTimers.delete(projectId)
      if (!loaded.has(projectId)) await ensureLoaded(projectId).catch(() => {})
      try {
        await invoke('save_project_command_usage', { projectId, entries: entries.value[projectId] ?? [] })
        errors.value = { ...errors.value, [projectId]: null }
      } catch (e) {
        errors.value = { ...errors.value, [projectId]: errorText(e) }
      }
    }, SAVE_DELAY_MS))
  }

  function replace(projectId: string, list: UsageEntry[]) {
    entries.value = { ...entries.value, [projectId]: list }
    scheduleSave(projectId)
  }

  function trackPromptSubmission(projectId: string | null | undefined, text: string) {
    if (!projectId) return
    const command = text.trim()
    if (!command || command.includes('\n')) return
    const list = (entries.value[projectId] ?? []).map((e) => ({ ...e }))
    const hit = list.find((e) => e.command === command)
    if (hit) hit.count++
    else list.push({ command, count: 1, pinned: false })
    replace(projectId, list)
  }

  function finishPending(t: Tracker, echoed: boolean) {
    const p = t.pending
    if (!p) return
    clearTimeout(p.timer)
    t.pending = null
    if (echoed) trackPromptSubmission(p.projectId, p.line)
  }

  function submitLine(sessionId: string, projectId: string, t: Tracker) {
    const draft = t.draft.trim()
    const usable = draft && !draft.includes('\n') ? draft : ''
    if (usable || t.historyEdited) {
      const fromScreen = t.historyEdited ? readers.get(sessionId)?.() : null
      if (fromScreen) {
        // Read from the screen, so it was shown.
        trackPromptSubmission(projectId, fromScreen)
      } else if (usable && promptReaders.get(sessionId)?.() !== false) {
        finishPending(t, false)
        if (t.echo.includes(usable)) trackPromptSubmission(projectId, usable)
        else
          t.pending = {
            line: usable, echo: '', projectId,
            timer: setTimeout(() => finishPending(t, false), ECHO_WAIT_MS),
          }
      }
    }
    t.draft = ''
    t.historyEdited = false
    t.draftStarted = false
    t.echo = ''
  }

  function addDraft(t: Tracker, ch: string) {
    if (!t.draftStarted) {
      t.draftStarted = true
      t.echo = ''
    }
    t.draft += ch
  }

  function trackTerminalInput(sessionId: string, projectId: string | null | undefined, input: string) {
    if (!projectId || !input) return
    let t = trackers.get(sessionId)
    if (!t) trackers.set(sessionId, (t = newTracker()))
    let i = 0
    while (i < input.length) {
      const ch = input[i]
      if (t.inPaste) {
        if (input.startsWith('\x1b[201~', i)) {
          t.inPaste = false
          i += 6
          continue
        }
        if (ch === '\r') {
          addDraft(t, '\n')
          i += input[i + 1] === '\n' ? 2 : 1
          continue
        }
        addDraft(t, ch)
        i++
        continue
      }
      if (ch === '\x1b') {
        if (input.startsWith('\x1b[200~', i)) {
          t.inPaste = true
          i += 6
        } else if (input[i + 1] === '\r') {
          addDraft(t, '\n')
          i += 2
        } else if (input[i + 1] === '[') {
          t.historyEdited = true
          let j = i + 2
          while (j < input.length && !(input.charCodeAt(j) >= 0x40 && input.charCodeAt(j) <= 0x7e)) j++
          i = j + 1
        } else if (input[i + 1] === 'O') {
          t.historyEdited = true
          i += 3
        } else i += 2
        continue
      }
      if (ch === '\r' || ch === '\n') {
        submitLine(sessionId, projectId, t)
        i += ch === '\r' && input[i + 1] === '\n' ? 2 : 1
        continue
      }
      const code = ch.charCodeAt(0)
      if (code === 0x7f || code === 0x08) t.draft = t.draft.slice(0, -1)
      else if (code === 0x17 || code === 0x15 || code === 0x12 || code === 0x09) t.historyEdited = true
      else if (code === 0x03) {
        t.draft = ''
        t.historyEdited = false
        t.draftStarted = false
      } else if (code >= 0x20) addDraft(t, ch)
      i++
    }
  }

  /** The session's output, for telling echoed input from hidden input. */
  function noteTerminalOutput(sessionId: string, data: string) {
    const t = trackers.get(sessionId)
    if (!t || (!t.pending && !t.draftStarted)) return
    const { text, carry } = visibleText(t.outCarry + data)
    t.outCarry = carry.length > 256 ? '' : carry
    for (const ch of text) {
      if (t.pending) {
        if (ch === '\r' || ch === '\n') {
          finishPending(t, t.pending.echo.includes(t.pending.line))
          continue
        }
        t.pending.echo = (t.pending.echo + ch).slice(-ECHO_BUFFER_CHARS)
      } else if (t.draftStarted && ch !== '\r' && ch !== '\n') {
        t.echo = (t.echo + ch).slice(-ECHO_BUFFER_CHARS)
      }
    }
  }

  function registerCommandLineReader(sessionId: string, reader: () => string | null | undefined, atPrompt?: () => boolean) {
    readers.set(sessionId, reader)
    if (atPrompt) promptReaders.set(sessionId, atPrompt)
  }
  function unregisterCommandLineReader(sessionId: string) {
    readers.delete(sessionId)
    promptReaders.delete(sessionId)
  }
  function clearSessionTracker(sessionId: string) {
    const t = trackers.get(sessionId)
    if (t?.pending) clearTimeout(t.pending.timer)
    trackers.delete(sessionId)
  }

  function edit(projectId: string, fn: (list: UsageEntry[]) => UsageEntry[]) {
    replace(projectId, fn((entries.value[projectId] ?? []).map((e) => ({ ...e }))))
  }
  const togglePinned = (projectId: string, command: string) =>
    edit(projectId, (l) => l.map((e) => (e.command === command ? { ...e, pinned: !e.pinned } : e)))
  const resetCount = (projectId: string, command: string) =>
    edit(projectId, (l) => l.map((e) => (e.command === command ? { ...e, count: 0 } : e)))
  const removeCommand = (projectId: string, command: string) =>
    edit(projectId, (l) => l.filter((e) => e.command !== command))
  const clearProject = (projectId: string) => replace(projectId, [])

  return { entries, getEntries, isLoading, getError, ensureLoaded, trackPromptSubmission, trackTerminalInput,
    noteTerminalOutput, registerCommandLineReader, unregisterCommandLineReader, clearSessionTracker,
    togglePinned, resetCount, removeCommand, clearProject }
})
