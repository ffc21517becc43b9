import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'

const toasts: { title: string; options: any }[] = []
vi.mock('../../lib/toast', () => ({
  toast: Object.assign((title: string, options: any) => toasts.push({ title, options }), { success: () => {}, error: () => {} }),
}))
import { loadPrefs, NOTIFICATION_ACTION_EVENT, PREFS_KEY, setNotificationOpeners, TargetMemory, useNotificationsStore } from './store'

let core: ReturnType<typeof fakeCore>
beforeEach(() => {
  freshPinia()
  toasts.length = 0
  core = fakeCore({ 'plugin:notification|is_permission_granted': () => true })
  vi.spyOn(document, 'hasFocus').mockReturnValue(false)
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined)
})

describe('notifications', () => {
  it('an agent that finished shows a desktop notification whose target is its chat', async () => {
    const n = useNotificationsStore()
    await n.notifyAgentIdle({ session_id: 's1', chat_id: 'c1', session_name: 'Helper', working_dir: '/w', detail: '' })
    expect(core.named('show_native_notification')[0].args).toEqual({ title: 'Helper finished', body: 'Stopped working in /w', target: 'chat:c1', silent: true })
  })

  it('with whenInactiveOnly and the window focused, nothing happens; a muted session stays silent', async () => {
    const n = useNotificationsStore()
    vi.mocked(document.hasFocus).mockReturnValue(true)
    n.setPref('whenInactiveOnly', true)
    const play = vi.mocked(window.HTMLMediaElement.prototype.play)
    await n.notifyAgentIdle({ session_id: 's1', working_dir: '/w' })
    n.setPref('whenInactiveOnly', false)
    n.toggleMute('s1')
    await n.notifyAgentIdle({ session_id: 's1', working_dir: '/w' })
    expect(play).not.toHaveBeenCalled()
    expect(core.named('show_native_notification')).toHaveLength(0)
  })

  it('opening a chat target focuses the window and opens the chat; a session target opens the session', async () => {
    const chat = vi.fn()
    const session = vi.fn()
    setNotificationOpeners({ chat, session })
    const n = useNotificationsStore()
    await n.openNotificationTarget('chat:c9')
    await n.openNotificationTarget('s7')
    await n.openNotificationTarget('')
    expect(core.named('focus_main_window')).toHaveLength(3)
    expect(chat.mock.calls.map((c) => c[0])).toEqual(['c9'])
    expect(session.mock.calls.map((c) => c[0])).toEqual(['s7'])
  })

  it('preferences fall back to their defaults field by field', () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ soundEnabled: false, mutedSessions: 'x' }))
    expect(loadPrefs()).toEqual({ popupEnabled: true, soundEnabled: false, whenInactiveOnly: false, backgroundEnabled: false, mutedSessions: [] })
    localStorage.setItem(PREFS_KEY, '{bad')
    expect(loadPrefs().popupEnabled).toBe(true)
  })

  it('after 60 notifications only the last 50 ids resolve', () => {
    const m = new TargetMemory()
    const ids = Array.from({ length: 60 }, (_, i) => m.remember(`t${i}`))
    expect(m.target(ids[9])).toBeUndefined()
    expect(m.target(ids[10])).toBe('t10')
    expect(m.target(ids[59])).toBe('t59')
  })

  it('a desktop that refuses the notification leaves the toast, whose Open opens the chat', async () => {
    const chat = vi.fn()
    setNotificationOpeners({ chat })
    core.handlers.show_native_notification = () => {
      throw new Error('show toast: The name org.freedesktop.Notifications was not provided by any .service files')
    }
    const n = useNotificationsStore()
    await n.notifyAgentIdle({ session_id: 's1', chat_id: 'c1', session_name: 'Helper', working_dir: '/w', detail: 'The agent finished its turn and waits for input.' })
    expect(toasts.map((t) => [t.title, t.options.description, t.options.action.label])).toEqual([
      ['Helper finished', 'The agent finished its turn and waits for input.', 'Open'],
    ])
    toasts[0].options.action.onClick()
    await flush()
    expect(core.named('focus_main_window')).toHaveLength(1)
    expect(chat.mock.calls.map((c) => c[0])).toEqual(['c1'])
  })

  it('routing registers the action type and both channels once, and a click in the window opens its target', async () => {
    const session = vi.fn()
    setNotificationOpeners({ session })
    const n = useNotificationsStore()
    const off = n.setupNotificationRouting()
    off?.()
    const again = n.setupNotificationRouting()
    expect(core.named('plugin:notification|register_action_types').map((c) => c.args)).toEqual([
      { types: [{ id: 'vesk-idle', actions: [{ id: 'open', title: 'Open', foreground: true }] }] },
    ])
    expect(core.named('plugin:notification|create_channel').map((c) => [c.args.id, c.args.name, c.args.description])).toEqual([
      ['vesk-agents', 'Agent Activity', 'Alerts when an agent finishes working'],
      ['vesk-sessions', 'Session Attention', 'Alerts when a session is waiting for your response'],
    ])
    core.emit('vesk:notification-activated', 's7')
    await flush()
    expect(core.named('focus_main_window')).toHaveLength(1)
    expect(session.mock.calls.map((c) => c[0])).toEqual(['s7'])
    again?.()
  })

  it("a click on the plugin's notification opens its target, or only focuses the window when it names none", async () => {
    const chat = vi.fn()
    setNotificationOpeners({ chat })
    const n = useNotificationsStore()
    const off = n.setupNotificationRouting()
    expect(core.named('plugin:notification|register_listener').map((c) => c.args)).toEqual([{ event: 'actionPerformed' }])
    core.emit(NOTIFICATION_ACTION_EVENT, { actionId: 'open', notification: { id: 4, extra: { target: 'chat:c9' } } })
    await flush()
    expect(chat.mock.calls.map((c) => c[0])).toEqual(['c9'])
    core.emit(NOTIFICATION_ACTION_EVENT, { actionId: 'open', notification: { id: 12345 } })
    await flush()
    expect(chat).toHaveBeenCalledTimes(1)
    expect(core.named('focus_main_window')).toHaveLength(2)
    off?.()
  })
})
