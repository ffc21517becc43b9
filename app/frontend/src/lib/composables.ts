// Shared composables: relative times, the page title and back navigation.
import { onUnmounted, toValue, watchEffect, type InjectionKey, type MaybeRefOrGetter, type Ref } from 'vue'
import { useRouter } from 'vue-router'

export function relativeTime(stamp: string | number | null | undefined, now = Date.now()): string {
  if (stamp === null || stamp === undefined || stamp === '') return '-'
  const t = typeof stamp === 'number' ? stamp : Date.parse(stamp)
  if (!Number.isFinite(t)) return '-'
  const diff = t - now
  const fmt = (ms: number) => {
    const s = Math.floor(ms / 1000)
    if (s < 60) return `${s}s`
    if (s < 3600) return `${Math.floor(s / 60)}m`
    if (s < 86400) return `${Math.floor(s / 3600)}h`
    return `${Math.floor(s / 86400)}d`
  }
  if (diff > 3000) return `in ${fmt(diff)}`
  const ago = -diff
  if (ago < 5000) return 'just now'
  return `${fmt(ago)} ago`
}

export function usePageTitle(text: MaybeRefOrGetter<string>) {
  const stop = watchEffect(() => {
    const t = toValue(text)
    document.title = t ? `${t} - Vesk` : 'Vesk'
  })
  onUnmounted(stop)
}

export function useBackNavigation(fallback: string) {
  const router = useRouter()
  const canGoBack = () => !!(window.history.state && window.history.state.back)
  return {
    canGoBack,
    goBack: () => (canGoBack() ? router.back() : router.push(fallback)),
  }
}

/** The navigation's collapsed state, provided by the app frame. */
export const NAV_COLLAPSED: InjectionKey<Ref<boolean>> = Symbol('nav-collapsed')
