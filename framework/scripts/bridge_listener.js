(() => {
  if (!__APP_FRAMED_ONLY__) return;
  const handler = window.webkit.messageHandlers.ipc;
  const answer = (text) => document.dispatchEvent(new CustomEvent("__ANSWER_EVENT__", { detail: text }));
  let warned = false;
  // Hands the outcome of one posted message to the page. An answer comes back
  // as the reply's error message, marked with the tag, which is stripped here.
  // Anything else carries no answer: WebKit resolves a reply that was given
  // back unanswered with undefined, and rejects with an error of its own when
  // it cannot deliver the message. The call of such a message fails, rather
  // than waiting for ever, and the first such reply of the document is logged
  // in its console: the shell's log is reached only through this same bridge.
  const deliver = (message, reply) => {
    if (reply instanceof Error && reply.message.startsWith("__ANSWER_TAG__")) {
      answer(reply.message.slice(__ANSWER_TAG_LENGTH__));
      return;
    }
    if (!warned) {
      warned = true;
      console.warn("A reply of the shell carried no answer (later ones are not reported):", reply);
    }
    let call;
    try {
      call = JSON.parse(message);
    } catch (e) {
      return;  // no invoke message: no call waits for it
    }
    if (call !== null && typeof call === "object" && Number.isInteger(call.error)) {
      answer(JSON.stringify([call.error, "__NO_ANSWER__"]));
    }
  };
  document.addEventListener("__quillon_ipc__", (event) => {
    if (typeof event.detail !== "string") return;
    const message = event.detail;
    handler.postMessage(message).then((reply) => deliver(message, reply), (reply) => deliver(message, reply));
  });
})();
