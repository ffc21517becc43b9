// One de-duplicating facade over the toaster: a repeated identical toast that
// is still showing is replaced in place and shows a repeat count.
import { toast as sonner } from 'vue-sonner'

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

const sonnerToaster: Toaster = {
  show(kind, message, options) {
    const fn = kind === 'default' || kind === 'message' ? sonner : sonner[kind]
    return fn(message as string, options as never)
  },
}

const facade = createToastFacade(sonnerToaster)

// Pass-through operations of the library.
export const toast = Object.assign(facade, {
  loading: (m: string, o?: ToastOptions) => sonner.loading(m, o as never),
  promise: sonner.promise,
  custom: sonner.custom,
  dismiss: (id?: string | number) => sonner.dismiss(id),
})
