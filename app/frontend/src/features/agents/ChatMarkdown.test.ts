import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { freshPinia, fakeCore } from '../../../tests/helpers'
import ChatMarkdown from './ChatMarkdown.vue'

beforeEach(() => {
  freshPinia()
  fakeCore()
})

describe('ChatMarkdown', () => {
  it('draws code and math once their parts load, and keeps a drawn text until the next one is ready', async () => {
    // Each drawing that waited for a part is awaited by its event: a loaded
    // machine takes longer than any polling limit to load them.
    let drew = () => {}
    const drawn = () => new Promise<void>((resolve) => (drew = resolve)).then(nextTick)
    let next = drawn()
    const w = mount(ChatMarkdown, { props: { text: 'Area $\\pi r^2$\n\n```python\ndef f(): pass\n```', onRendered: () => drew() } })
    await next
    expect(w.find('.katex').exists() && w.find('.hljs-keyword').exists()).toBe(true)
    expect(w.emitted('rendered')).toBeTruthy()
    next = drawn()
    await w.setProps({ text: 'Then\n\n```rust\nfn main() {}\n```' })
    // Rust is not loaded yet: the answer drawn stays, it does not blink empty.
    expect(w.find('.katex').exists()).toBe(true)
    await next
    expect(w.find('code.language-rust .hljs-keyword').text()).toBe('fn')
    expect(w.find('.katex').exists()).toBe(false)
    // Loaded parts draw at once.
    await w.setProps({ text: 'Now **bold** ```x```' })
    expect(w.find('strong').text()).toBe('bold')
  })
})
