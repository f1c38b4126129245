// A small W3C WebDriver client over HTTP, enough to drive the program through
// WebKitWebDriver: a session, elements by CSS, clicks, typing, scripts.

const kElementKey = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {}

// No command of these tests takes longer; a hung driver fails the check instead of the run.
const kRequestTimeoutMs = 40_000;

async function request(url, method, body) {
  const response = await fetch(url, {
    method,
    signal: AbortSignal.timeout(kRequestTimeoutMs),
    headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json().catch(() => ({}));
  if (!response.ok) {
    const value = reply.value ?? {};
    throw new WebDriverError(`${method} ${url}: ${value.error ?? response.status}: ${value.message ?? ""}`);
  }
  return reply.value;
}

export class Session {
  /** Starts a session on the driver at `driverUrl` (e.g. http://127.0.0.1:4444). */
  static async start(driverUrl, capabilities) {
    const value = await request(`${driverUrl}/session`, "POST", { capabilities: { alwaysMatch: capabilities } });
    return new Session(driverUrl, value.sessionId);
  }

  constructor(driverUrl, id) {
    this.base = `${driverUrl}/session/${id}`;
  }

  call(method, path, body) {
    return request(`${this.base}${path}`, method, body);
  }

  async end() {
    await this.call("DELETE", "");
  }

  /** The first element matching `css`, or null. */
  async find(css) {
    const found = await this.call("POST", "/elements", { using: "css selector", value: css });
    return found.length ? new Element(this, found[0][kElementKey]) : null;
  }

  async findAll(css) {
    const found = await this.call("POST", "/elements", { using: "css selector", value: css });
    return found.map((e) => new Element(this, e[kElementKey]));
  }

  /** The first element matching `css` whose text contains `text`, or null. */
  async findWithText(css, text) {
    for (const element of await this.findAll(css)) {
      if ((await element.text()).includes(text)) return element;
    }
    return null;
  }

  /** Runs `body` (a function body) in the page with `args`; its return value. */
  execute(body, args = []) {
    return this.call("POST", "/execute/sync", { script: body, args });
  }

  /** Runs `body` in the page; the last argument is the callback that ends it. */
  executeAsync(body, args = []) {
    return this.call("POST", "/execute/async", { script: body, args });
  }

  async pageText() {
    return this.execute("return document.body.innerText;");
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.path = `/element/${id}`;
  }

  click() {
    return this.session.call("POST", `${this.path}/click`, {});
  }

  clear() {
    return this.session.call("POST", `${this.path}/clear`, {});
  }

  type(text) {
    return this.session.call("POST", `${this.path}/value`, { text });
  }

  text() {
    return this.session.call("GET", `${this.path}/text`);
  }

  attribute(name) {
    return this.session.call("GET", `${this.path}/attribute/${name}`);
  }
}

/** Calls `probe` until it returns something truthy (returned) or `seconds` pass (throws). */
export async function waitFor(what, probe, seconds = 15) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
