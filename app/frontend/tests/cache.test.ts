import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { cacheRecord } from '../src/terminal/cache'

describe('terminal cache record', () => {
  it('keeps the paging window of a reactive store as plain numbers the database can clone', () => {
    const store = reactive({ paging: { a: { generation: 3, startRow: 1200, totalRows: 4200 } } })
    const record = cacheRecord('a', 'screen', 97, 80, store.paging.a)
    expect(() => structuredClone(store.paging.a)).toThrow()
    expect(structuredClone(record)).toEqual({ session_id: 'a', last_seq: 97, snapshot: 'screen', cached_at: record.cached_at, cols: 80,
      paging: { generation: 3, startRow: 1200, totalRows: 4200 } })
  })

  it('stores no paging window when none is known', () => {
    expect('paging' in cacheRecord('a', 'screen', 1, 80)).toBe(false)
  })
})
