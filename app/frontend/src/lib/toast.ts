// One de-duplicating facade over the toaster: a repeated identical toast that
// is still showing is replaced in place and shows a repeat count. The toaster
// library comes with the first toast or the toaster, not in the page's main
// script: what is raised before it has come waits, in order, and the ids and
// promises the operations answer are known at once.
type Sonner = typeof import('vue-sonner').toast

export type ToastKind = 'default' | 'success' | 'error' | 'info' | 'warning' | 'message'

export interface ToastOptions {
  id?: string | number
  description?: unknown
  duration?: number
  action?: { label: string; onClick: () => void }
  onAutoClose?: (t: unknown) => void
  onDismiss?: (t: unknown) => void
  [key: string]: unknown
}

/** What the facade needs of a toaster library. */
export interface Toaster {
  show(kind: ToastKind, message: unknown, options: ToastOptions): string | number
}

export function repeatSuffix(count: number): string {
  return ` (x${count})`
}

export function createToastFacade(toaster: Toaster) {
  const active = new Map<string, { id: string; count: number }>()
  // Ids of their own kind: the library numbers the toasts it is given no id
  // for (loading, promise, custom) from 1, as this would.
  let nextId = 1

  function show(kind: ToastKind, message: unknown, options: ToastOptions = {}) {
    if (options.id !== undefined || typeof message !== 'string') return toaster.show(kind, message, options)
    const desc = typeof options.description === 'string' ? options.description : null
    const key = [kind, message, ...(desc !== null ? [desc] : [])].join('\u0000')
    const existing = active.get(key)
    let id: string
    let text = message
    if (existing) {
      existing.count++
      id = existing.id
      text = message + repeatSuffix(existing.count)
    } else {
      id = `toast-${nextId++}`
      active.set(key, { id, count: 1 })
    }
    const forget = () => {
      if (active.get(key)?.id === id) active.delete(key)
    }
    return toaster.show(kind, text, {
      ...options,
      id,
      onAutoClose: (t) => {
        forget()
        options.onAutoClose?.(t)
      },
      onDismiss: (t) => {
        forget()
        options.onDismiss?.(t)
      },
    })
  }

  const api = (message: unknown, options?: ToastOptions) => show('default', message, options)
  api.success = (m: unknown, o?: ToastOptions) => show('success', m, o)
  api.error = (m: unknown, o?: ToastOptions) => show('error', m, o)
  api.info = (m: unknown, o?: ToastOptions) => show('info', m, o)
  api.warning = (m: unknown, o?: ToastOptions) => show('warning', m, o)
  api.message = (m: unknown, o?: ToastOptions) => show('message', m, o)
  return api
}

let sonner: Sonner | null = null
let coming: Promise<void> | null = null
const waiting: ((s: Sonner) => void)[] = []
// Ids of the toasts raised with none through the pass-through operations:
// the library's own would be known only once it has come.
let nextOwnId = 1
const ownId = (o?: { id?: string | number }) => o?.id ?? `toast-op-${nextOwnId++}`

function withSonner(fn: (s: Sonner) => void) {
  if (sonner) return fn(sonner)
  waiting.push(fn)
  coming ??= import('vue-sonner').then(
    (m) => {
      sonner = m.toast
      for (let next = waiting.shift(); next; next = waiting.shift()) {
        try {
          next(sonner)
        } catch (e) {
          console.error('a toast failed', e)
        }
      }
    },
    (e) => {
      // Asked for again with the next toast.
      coming = null
      console.error('the toaster did not load', e)
    },
  )
}

const sonnerToaster: Toaster = {
  show(kind, message, options) {
    const id = ownId(options)
    withSonner((s) => {
      const fn = kind === 'default' || kind === 'message' ? s : s[kind]
      fn(message as string, { ...options, id } as never)
    })
    return id
  },
}

const facade = createToastFacade(sonnerToaster)

type PromiseData = { loading?: unknown; id?: string | number; [key: string]: unknown }

// Pass-through operations of the library.
export const toast = Object.assign(facade, {
  loading: (m: string, o?: ToastOptions) => {
    const id = ownId(o)
    withSonner((s) => s.loading(m, { ...o, id } as never))
    return id
  },
  /** As the library's: the toast's id when it shows a loading state, and `unwrap` for the promise's own outcome. */
  promise: <T>(promise: Promise<T> | (() => Promise<T>), data?: PromiseData) => {
    if (!data) return undefined
    const p = Promise.resolve(typeof promise === 'function' ? promise() : promise)
    const id = data.loading !== undefined ? ownId(data) : undefined
    withSonner((s) => s.promise(p, { ...data, ...(id === undefined ? {} : { id }) } as never))
    const unwrap = () => p
    return id === undefined ? { unwrap } : { id, unwrap }
  },
  custom: (component: unknown, data?: ToastOptions) => {
    const id = ownId(data)
    withSonner((s) => s.custom(component as never, { ...data, id } as never))
    return id
  },
  dismiss: (id?: string | number) => {
    withSonner((s) => s.dismiss(id))
    return id
  },
})
