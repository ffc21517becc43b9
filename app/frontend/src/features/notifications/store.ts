// Tells the user when an agent finished or a session waits for an answer:
// a desktop notification through the app in the window, a web notification
// elsewhere, an in-page toast as the fallback, and a sound. A click brings
// the window forward and opens the chat or the session.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Router } from 'vue-router'
import { invoke, listen } from '../../bridge'
import { VeskEvent } from '../../bridge/events.generated'
import { isDesktopShell, isMobileShell } from '../../lib/platform'
import { copyToClipboard } from '../../lib/shell'
import { log } from '../../lib/diagnostics'
import { toast } from '../../lib/toast'
import soundUrl from './notify.wav'
import { syncBackgroundNotifyCursor } from './background'

export const PREFS_KEY = 'vesk:notification-prefs'
const ID_MEMORY = 50
const ATTENTION_TOAST_MS = 10_000

export interface NotificationPrefs {
  popupEnabled: boolean
  soundEnabled: boolean
  whenInactiveOnly: boolean
  backgroundEnabled: boolean
  mutedSessions: string[]
}
const DEFAULTS: NotificationPrefs = { popupEnabled: true, soundEnabled: true, whenInactiveOnly: false, backgroundEnabled: false, mutedSessions: [] }

export function loadPrefs(): NotificationPrefs {
  try {
    const v = JSON.parse(localStorage.getItem(PREFS_KEY) ?? 'null')
    if (!v || typeof v !== 'object') return { ...DEFAULTS, mutedSessions: [] }
    const flag = (k: keyof NotificationPrefs) => (typeof v[k] === 'boolean' ? v[k] : DEFAULTS[k]) as boolean
    return {
      popupEnabled: flag('popupEnabled'), soundEnabled: flag('soundEnabled'), whenInactiveOnly: flag('whenInactiveOnly'),
      backgroundEnabled: flag('backgroundEnabled'),
      mutedSessions: Array.isArray(v.mutedSessions) ? v.mutedSessions.filter((s: unknown) => typeof s === 'string') : [],
    }
  } catch {
    return { ...DEFAULTS, mutedSessions: [] }
  }
}

export function isAppActive(): boolean {
  try {
    if (typeof document === 'undefined') return true
    if (document.hidden) return false
    return document.hasFocus()
  } catch {
    return true
  }
}

/** Notification ids of this run and their targets; the oldest is forgotten past 50. */
export class TargetMemory {
  private next = 1
  private map = new Map<number, string>()
  remember(target: string): number {
    const id = this.next++
    this.map.set(id, target)
    while (this.map.size > ID_MEMORY) this.map.delete(this.map.keys().next().value!)
    return id
  }
  target(id: number): string | undefined {
    return this.map.get(id)
  }
}

export interface AgentIdle { session_id: string; chat_id?: string | null; session_name?: string | null; working_dir: string; detail?: string | null }

/** The notification plugin's click event, as the shell delivers it to the page. */
export const NOTIFICATION_ACTION_EVENT = 'plugin:notification:actionPerformed'

// The action type and the channels of the system's notifications, once per app run.
let platformRegistered = false
function registerNotificationPlatform() {
  if (platformRegistered) return
  platformRegistered = true
  const calls: [string, Record<string, unknown>][] = [
    ['plugin:notification|register_action_types', { types: [{ id: 'vesk-idle', actions: [{ id: 'open', title: 'Open', foreground: true }] }] }],
    ['plugin:notification|create_channel', { id: 'vesk-agents', name: 'Agent Activity', description: 'Alerts when an agent finishes working', importance: 3 }],
    ['plugin:notification|create_channel', { id: 'vesk-sessions', name: 'Session Attention', description: 'Alerts when a session is waiting for your response', importance: 4 }],
  ]
  for (const [cmd, args] of calls) {
    try {
      invoke(cmd, args).catch(() => {})
    } catch {
      /* no bridge */
    }
  }
}

let routerRef: Router | null = null
/** The event hub hands the router over once. */
export function setNotificationRouter(r: Router) {
  routerRef = r
}
// The views that show targets register how to open one; this store stays free of their stores.
type Opener = (target: string, router: Router | null) => void | Promise<void>
let chatOpener: Opener | null = null
let sessionOpener: Opener | null = null
export function setNotificationOpeners(openers: { chat?: Opener; session?: Opener }) {
  if (openers.chat) chatOpener = openers.chat
  if (openers.session) sessionOpener = openers.session
}

export const useNotificationsStore = defineStore('notifications', () => {
  const prefs = ref<NotificationPrefs>(loadPrefs())
  const detectionEnabled = ref(true)
  const memory = new TargetMemory()
  let permission: Promise<boolean> | null = null
  let audio: HTMLAudioElement | null = null

  function save() {
    localStorage.setItem(PREFS_KEY, JSON.stringify(prefs.value))
  }
  function setPref<K extends keyof NotificationPrefs>(key: K, value: NotificationPrefs[K]) {
    prefs.value = { ...prefs.value, [key]: value }
    save()
  }
  const loadDetectionEnabled = () => (detectionEnabled.value = true)
  const isMuted = (sessionId: string) => prefs.value.mutedSessions.includes(sessionId)
  function toggleMute(sessionId: string) {
    const muted = prefs.value.mutedSessions
    setPref('mutedSessions', muted.includes(sessionId) ? muted.filter((s) => s !== sessionId) : [...muted, sessionId])
  }

  function hasPermission(): Promise<boolean> {
    return (permission ??= (async () => {
      try {
        const web = typeof Notification !== 'undefined' ? Notification.permission : 'default'
        if (web === 'granted') return true
        if (web === 'denied') return false
        if (await invoke<boolean>('plugin:notification|is_permission_granted')) return true
        return (await invoke<string>('plugin:notification|request_permission')) === 'granted'
      } catch {
        return false
      }
    })())
  }

  /** Plays the sound when enabled; true when the page took care of the sound (played, or sound off). */
  async function playSound(): Promise<boolean> {
    if (!prefs.value.soundEnabled) return true
    try {
      audio ??= new Audio(soundUrl)
      audio.volume = 0.5
      audio.currentTime = 0
      await audio.play()
      return true
    } catch {
      return false
    }
  }

  async function showSystem(title: string, body: string, target: string, silent: boolean, channel: string): Promise<boolean> {
    if (isDesktopShell()) {
      await invoke('show_native_notification', { title, body, target, silent })
      return true
    }
    const id = memory.remember(target)
    const n = new Notification(title, { body, tag: String(id), silent, data: { id, channel, actionType: 'vesk-idle', extra: { target } } })
    n.onclick = () => void openNotificationTarget(target)
    return true
  }

  async function notifyAgentIdle(e: AgentIdle) {
    if (isMuted(e.session_id) || (prefs.value.whenInactiveOnly && isAppActive())) return
    const title = `${e.session_name || 'Agent'} finished`
    const body = e.detail || `Stopped working in ${e.working_dir}`
    const target = e.chat_id ? `chat:${e.chat_id}` : e.session_id
    const silent = await playSound()
    if (!prefs.value.popupEnabled) return
    let shown = false
    if (await hasPermission()) {
      try {
        shown = await showSystem(title, body, target, silent, 'vesk-agents')
      } catch (err) {
        log.warn('notifications', 'system notification failed', { error: String(err) })
        shown = false
      }
    }
    if (!shown) toast(title, { description: body, action: { label: 'Open', onClick: () => void openNotificationTarget(target) } })
    void syncBackgroundNotifyCursor(prefs.value.backgroundEnabled)
  }

  async function notifyAttention(a: { sessionId: string; name: string; reason?: string | null; prompt?: string | null }) {
    if (isMuted(a.sessionId) || (prefs.value.whenInactiveOnly && isAppActive())) return
    const title = a.reason === 'permission' ? `${a.name} needs permission` : `${a.name} is asking`
    const prompt = (a.prompt ?? '').trim()
    const body = prompt || 'Waiting for your answer'
    const silent = await playSound()
    if (!prefs.value.popupEnabled) return
    toast(title, {
      description: body, duration: ATTENTION_TOAST_MS,
      ...(prompt ? { action: { label: 'Copy', onClick: () => copyToClipboard(prompt).then(() => toast.success('Prompt copied'), () => toast.error('Could not copy prompt')) } } : {}),
    })
    if (!isAppActive() && (await hasPermission())) await showSystem(title, body, a.sessionId, silent, 'vesk-sessions').catch(() => {})
    void syncBackgroundNotifyCursor(prefs.value.backgroundEnabled)
  }

  async function openNotificationTarget(target: string) {
    if (isDesktopShell()) await invoke('focus_main_window').catch(() => {})
    if (!target) return
    if (target.startsWith('chat:')) await chatOpener?.(target.slice(5), routerRef)
    else await sessionOpener?.(target, routerRef)
  }

  // The notification's own target, else the one remembered for its id.
  function actionTarget(payload: unknown): string {
    const n = (payload as { notification?: { id?: unknown; extra?: { target?: unknown } } } | null)?.notification
    if (typeof n?.extra?.target === 'string') return n.extra.target
    return memory.target(Number(n?.id)) ?? ''
  }

  let routing: (() => void) | null = null
  function setupNotificationRouting(): (() => void) | undefined {
    if (routing) return routing
    if (!isDesktopShell() && !isMobileShell()) return undefined
    registerNotificationPlatform()
    const offs: (() => void)[] = []
    try {
      offs.push(listen(VeskEvent.NotificationActivated, ({ payload }) => void openNotificationTarget(typeof payload === 'string' ? payload : '')))
      // A click on a notification the plugin showed arrives as the plugin's
      // own event, once the plugin is asked for it.
      offs.push(listen(NOTIFICATION_ACTION_EVENT, ({ payload }) => void openNotificationTarget(actionTarget(payload))))
      invoke('plugin:notification|register_listener', { event: 'actionPerformed' }).catch(() => {})
    } catch {
      /* no bridge */
    }
    const w = window as unknown as Record<string, unknown>
    w.__veskOpenNotificationTarget = (t: string) => void openNotificationTarget(t)
    const left = w.__veskPendingNotificationTarget
    if (typeof left === 'string') {
      delete w.__veskPendingNotificationTarget
      void openNotificationTarget(left)
    }
    if (!offs.length) return undefined
    routing = () => {
      for (const off of offs) off()
      delete w.__veskOpenNotificationTarget
      routing = null
    }
    return routing
  }

  return {
    prefs, detectionEnabled, setPref, loadDetectionEnabled, isMuted, toggleMute, notifyAgentIdle, notifyAttention,
    openNotificationTarget, setupNotificationRouting, hasPermission, playSound,
  }
})
