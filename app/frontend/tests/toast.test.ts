import { describe, expect, it } from 'vitest'
import { createToastFacade, type ToastOptions } from '../src/lib/toast'

function fakeToaster() {
  const shown: { kind: string; text: unknown; opts: ToastOptions }[] = []
  return { shown, toaster: { show: (kind: any, text: unknown, opts: ToastOptions) => (shown.push({ kind, text, opts }), opts.id ?? 'x') } }
}

describe('toast facade', () => {
  it('replaces a repeated toast in place with a count, and starts over once it closed', () => {
    const { shown, toaster } = fakeToaster()
    const toast = createToastFacade(toaster)
    toast.error('Boom')
    toast.error('Boom')
    toast.error('Boom')
    expect(shown.map((s) => s.text)).toEqual(['Boom', 'Boom (x2)', 'Boom (x3)'])
    expect(new Set(shown.map((s) => s.opts.id)).size).toBe(1)
    shown[2].opts.onAutoClose?.({})
    toast.error('Boom')
    expect(shown[3].text).toBe('Boom')
    expect(shown[3].opts.id).not.toBe(shown[0].opts.id)
  })

  it('kind and description are part of the key; an explicit id bypasses it', () => {
    const { shown, toaster } = fakeToaster()
    const toast = createToastFacade(toaster)
    toast.error('Boom')
    toast.warning('Boom')
    toast.error('Boom', { description: 'other' })
    toast.error('Boom', { id: 'mine' })
    toast.error('Boom', { id: 'mine' })
    expect(shown.map((s) => s.text)).toEqual(['Boom', 'Boom', 'Boom', 'Boom', 'Boom'])
  })

  it("still runs the caller's dismiss callback", () => {
    const { shown, toaster } = fakeToaster()
    let dismissed = 0
    createToastFacade(toaster).info('x', { onDismiss: () => dismissed++ })
    shown[0].opts.onDismiss?.({})
    expect(dismissed).toBe(1)
  })
})
