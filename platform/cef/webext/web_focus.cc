#include "web_focus.h"

#include "dom_node_impl.h"
#include "page_hook.h"
#include "web_renderer.h"

namespace web_focus {
namespace {

// Text fields, text areas and content-editable elements count as editable. The element is
// reported when it changes, and nothing when focus leaves for the page itself.
constexpr char kFocusHook[] = R"JS((function (send) {
  const plain = ['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'range', 'color', 'hidden'];
  let last = null;
  const report = () => {
    const el = document.activeElement;
    const node = el && el !== document.body && el !== document.documentElement ? el : null;
    if (node === last) return;
    last = node;
    if (!node) return send('', false);
    send(node.tagName, node.isContentEditable || node.tagName === 'TEXTAREA' ||
                       (node.tagName === 'INPUT' && !plain.includes(node.type)));
  };
  addEventListener('focusin', report, true);
  addEventListener('focusout', () => setTimeout(report, 0), true);
}))JS";

void Send(const char* tag, gboolean editable, gpointer data) {
  web_renderer::OnFocusedNodeChanged(static_cast<WebKitWebPage*>(data), tag ? tag : "", editable);
}

}  // namespace

void Watch(WebKitWebPage* page, JSCContext* context) {
  web_ext::CallHook(context, kFocusHook,
                    jsc_value_new_function(context, nullptr, G_CALLBACK(Send), page, nullptr, G_TYPE_NONE, 2,
                                           G_TYPE_STRING, G_TYPE_BOOLEAN));
}

CefRefPtr<CefDOMNode> MakeNode(const std::string& tag, bool editable) { return new DOMNodeImpl(tag, editable); }

}  // namespace web_focus
