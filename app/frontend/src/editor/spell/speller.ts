// The page's side of spell checking: the dictionaries (shipped with the app
// as static assets, never fetched from elsewhere), the spell settings, one
// worker for the chosen languages, and a verdict cache per word.
import { ref } from 'vue'
import { requestSyncPush } from '../../features/sync/request'
import csAff from '../../../node_modules/dictionary-cs/index.aff?url'
import csDic from '../../../node_modules/dictionary-cs/index.dic?url'
import skAff from '../../../node_modules/dictionary-sk/index.aff?url'
import skDic from '../../../node_modules/dictionary-sk/index.dic?url'
import enAff from '../../../node_modules/dictionary-en/index.aff?url'
import enDic from '../../../node_modules/dictionary-en/index.dic?url'
import enGbDic from '../../../node_modules/dictionary-en-gb/index.dic?url'
import deAff from '../../../node_modules/dictionary-de/index.aff?url'
import deDic from '../../../node_modules/dictionary-de/index.dic?url'
import plAff from '../../../node_modules/dictionary-pl/index.aff?url'
import plDic from '../../../node_modules/dictionary-pl/index.dic?url'
import esAff from '../../../node_modules/dictionary-es/index.aff?url'
import esDic from '../../../node_modules/dictionary-es/index.dic?url'
import frAff from '../../../node_modules/dictionary-fr/index.aff?url'
import frDic from '../../../node_modules/dictionary-fr/index.dic?url'

export interface Dictionary {
  code: string
  label: string
  aff: string
  dic: string
}

// The two English dictionaries share one affix file.
export const DICTIONARIES: Dictionary[] = [
  { code: 'cs', label: 'Čeština', aff: csAff, dic: csDic },
  { code: 'sk', label: 'Slovenčina', aff: skAff, dic: skDic },
  { code: 'en', label: 'English (US)', aff: enAff, dic: enDic },
  { code: 'en-gb', label: 'English (UK)', aff: enAff, dic: enGbDic },
  { code: 'de', label: 'Deutsch', aff: deAff, dic: deDic },
  { code: 'pl', label: 'Polski', aff: plAff, dic: plDic },
  { code: 'es', label: 'Español', aff: esAff, dic: esDic },
  { code: 'fr', label: 'Français', aff: frAff, dic: frDic },
]
const CODES = DICTIONARIES.map((d) => d.code)

const ENABLED_KEY = 'vesk-spell-enabled'
const LANGUAGES_KEY = 'vesk-spell-languages'
const WORDS_KEY = 'vesk-spell-custom-words'

function readList(key: string): string[] | null {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? 'null')
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : null
  } catch {
    return null
  }
}
// Every spell setting travels with the settings sync, which hears of each change.
function write(key: string, value: string) {
  try {
    localStorage.setItem(key, value)
  } catch {
    /* storage may be unavailable */
  }
  requestSyncPush()
}

export function storedLanguages(): string[] {
  const list = readList(LANGUAGES_KEY)
  if (!list) return ['cs', 'en']
  return CODES.filter((c) => list.includes(c))
}

const enabled = ref(localStorage.getItem(ENABLED_KEY) === '1')
const languages = ref(storedLanguages())
const customWords = ref(readList(WORDS_KEY) ?? [])

/** The spell settings, shared by the editor and the settings page. */
export function useSpellSettings() {
  return {
    enabled,
    languages,
    customWords,
    setEnabled(on: boolean) {
      enabled.value = on
      write(ENABLED_KEY, on ? '1' : '0')
    },
    toggleLanguage(code: string) {
      const has = languages.value.includes(code)
      languages.value = CODES.filter((c) => (c === code ? !has : languages.value.includes(c)))
      write(LANGUAGES_KEY, JSON.stringify(languages.value))
    },
    addCustomWord(word: string) {
      const w = word.trim()
      if (!w || customWords.value.some((x) => x.toLowerCase() === w.toLowerCase())) return
      customWords.value = [...customWords.value, w]
      write(WORDS_KEY, JSON.stringify(customWords.value))
    },
  }
}

type Pending = (reply: any) => void

// One worker per choice of languages. Everything a worker answers belongs to
// its own generation: a reply that arrives after the languages changed must
// not land in the next worker's verdicts, nor its requests reach that worker.
class Speller {
  readonly worker = new Worker(new URL('../../workers/spell.worker.ts', import.meta.url), { type: 'module' })
  readonly verdicts = new Map<string, boolean>()
  readonly ready: Promise<boolean>
  stopped = false
  private nextId = 1
  private readonly pending = new Map<number, Pending>()

  constructor(readonly key: string, chosen: Dictionary[], words: string[]) {
    this.worker.onmessage = (event) => {
      const done = this.pending.get(event.data.id)
      this.pending.delete(event.data.id)
      done?.(event.data)
    }
    this.ready = this.init(chosen, words)
  }

  private async init(chosen: Dictionary[], words: string[]): Promise<boolean> {
    const load = (url: string) => fetch(url).then((r) => {
      if (!r.ok) throw new Error(`cannot load ${url}: ${r.status}`)
      return r.arrayBuffer()
    })
    const dicts = await Promise.all(chosen.map(async (d) => ({ aff: await load(d.aff), dic: await load(d.dic) })))
    if (this.stopped) return false
    const transfer = dicts.flatMap((d) => [d.aff, d.dic])
    // A plain copy: the settings' reactive list cannot cross to the worker.
    const reply = await this.request({ type: 'init', dicts, customWords: [...words] }, transfer)
    if (reply?.error) throw new Error(reply.error)
    return reply !== null
  }

  request(message: Record<string, unknown>, transfer: Transferable[] = []): Promise<any> {
    if (this.stopped) return Promise.resolve(null)
    const id = this.nextId++
    return new Promise((resolve) => {
      this.pending.set(id, resolve)
      this.worker.postMessage({ ...message, id }, transfer)
    })
  }

  /** True once the worker answers checks with its dictionaries loaded. */
  usable(): Promise<boolean> {
    return this.ready.then((ok) => ok && !this.stopped, () => false)
  }

  stop() {
    this.stopped = true
    this.worker.terminate()
    for (const done of this.pending.values()) done(null)
    this.pending.clear()
  }
}

let current: Speller | null = null
const ignored = new Set<string>()

export function stopSpeller() {
  current?.stop()
  current = null
}

/** Starts (or reuses) the worker for these languages. */
export function startSpeller(codes: string[], words: string[]): Promise<void> {
  const chosen = DICTIONARIES.filter((d) => codes.includes(d.code))
  if (!chosen.length) {
    stopSpeller()
    return Promise.resolve()
  }
  const key = chosen.map((d) => d.code).join(',')
  if (current?.key !== key) {
    stopSpeller()
    current = new Speller(key, chosen, words)
  }
  return current.ready.then(() => {})
}

/** The wrong words among `words`, or null when no speller could judge them
 *  (none running, it failed to load, or the languages changed meanwhile). */
export async function checkWords(words: string[]): Promise<Set<string> | null> {
  const speller = current
  if (!speller || !(await speller.usable())) return null
  const wrong = new Set<string>()
  const ask: string[] = []
  for (const w of new Set(words)) {
    if (ignored.has(w.toLowerCase())) continue
    const v = speller.verdicts.get(w)
    if (v === false) wrong.add(w)
    else if (v === undefined) ask.push(w)
  }
  if (!ask.length) return wrong
  const reply = await speller.request({ type: 'check', words: ask })
  if (!reply || speller.stopped) return null
  const bad = new Set<string>(reply.wrong)
  for (const w of ask) {
    speller.verdicts.set(w, !bad.has(w))
    if (bad.has(w)) wrong.add(w)
  }
  return wrong
}

export async function suggestWord(word: string): Promise<string[]> {
  const speller = current
  if (!speller || !(await speller.usable())) return []
  const reply = await speller.request({ type: 'suggest', word })
  return reply?.suggestions ?? []
}

export function addWord(word: string) {
  current?.worker.postMessage({ type: 'add-word', word })
  current?.verdicts.clear()
}

export function ignoreWord(word: string) {
  ignored.add(word.toLowerCase())
}
