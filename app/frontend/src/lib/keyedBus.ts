// Publish and subscribe keyed by session id.
export class KeyedBus<T> {
  private map = new Map<string, Set<(p: T) => void>>()
  on(key: string, h: (p: T) => void): () => void {
    let set = this.map.get(key)
    if (!set) this.map.set(key, (set = new Set()))
    set.add(h)
    return () => {
      set!.delete(h)
      if (!set!.size) this.map.delete(key)
    }
  }
  emit(key: string, payload: T) {
    const set = this.map.get(key)
    if (set) for (const h of [...set]) h(payload)
  }
}
