// A stand-in for the local model servers people run, speaking each one's
// OpenAI-compatible dialect with its own framing:
//
//   llama.cpp (llama-server): GET /v1/models lists its one model twice (its
//     "models" list and the OpenAI "data" list, owned_by "llamacpp"); it
//     answers to any model name. A stream is a role-only first delta
//     (content null), the content deltas, a finish chunk with an empty delta,
//     with `usage` a chunk of usage with empty choices, then data: [DONE]. An
//     error inside a stream is its own "error: {...}" line. While it loads its
//     model it answers 503 {"error":{"message":"Loading model"}}.
//   ollama: GET /v1/models lists tagged names ("llama3.1:latest") and a name
//     without a tag means ":latest". Every delta carries role "assistant"; the
//     last chunk has empty content and finish_reason "stop", then data: [DONE].
//     A model it does not have is a 404 with {"error":{"message"}}; an error
//     inside a stream is a data line {"error":{...}}.
//
// Its answer is the user's message between « and », in pieces of three
// characters, so a test knows the right text and its pieces.
import { createServer } from 'node:http';

export function answerFor(text) {
  return `«${text}»`;
}

export function piecesOf(text, size = 3) {
  const chars = Array.from(text);
  const pieces = [];
  for (let i = 0; i < chars.length; i += size) pieces.push(chars.slice(i, i + size).join(''));
  return pieces;
}

const withTag = (name) => (name.split('/').pop().includes(':') ? name : `${name}:latest`);

// options: dialect ('llama.cpp' | 'ollama'); models (the names it lists);
// port (0: a free one); delayMs between chunks; keepAlive (": keep-alive"
// comments between chunks, as proxies send); usage (llama.cpp's usage chunk);
// failAfter (an error after that many content pieces); cutAfter (the answer
// ends cleanly after that many pieces, without a finish or [DONE]); loading
// (llama.cpp loading its model). set() changes them while it runs.
export async function startModelServer(initial) {
  const options = { models: [], delayMs: 5, ...initial };
  const requests = [];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  const created = 1735000000;
  const llamaChunk = (delta, finish = null, extra = {}) => ({
    choices: [{ finish_reason: finish, index: 0, delta }],
    created, id: 'chatcmpl-stub', model: options.models[0] ?? 'model', system_fingerprint: 'b5000-stub',
    object: 'chat.completion.chunk', ...extra,
  });
  const ollamaChunk = (model, content, finish = null) => ({
    id: 'chatcmpl-417', object: 'chat.completion.chunk', created, model, system_fingerprint: 'fp_ollama',
    choices: [{ index: 0, delta: { role: 'assistant', content }, finish_reason: finish }],
  });
  const usage = { completion_tokens: 5, prompt_tokens: 40, total_tokens: 45 };
  const loadingError = { error: { code: 503, message: 'Loading model', type: 'unavailable_error' } };

  function json(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  }

  function listModels(res) {
    if (options.dialect === 'llama.cpp') {
      if (options.loading) return json(res, 503, loadingError);
      return json(res, 200, {
        models: options.models.map((name) => ({ name, model: name, type: 'model', capabilities: ['completion'] })),
        object: 'list',
        data: options.models.map((id) => ({
          id, object: 'model', created, owned_by: 'llamacpp', meta: { n_vocab: 32000 },
        })),
      });
    }
    const data = options.models.map((id) => ({ id, object: 'model', created, owned_by: 'library' }));
    json(res, 200, { object: 'list', data });
  }

  async function chat(req, res, body) {
    const request = JSON.parse(body);
    if (options.dialect === 'llama.cpp' && options.loading) return json(res, 503, loadingError);
    if (options.dialect === 'ollama' && !options.models.some((m) => withTag(m) === withTag(request.model)))
      return json(res, 404, {
        error: {
          message: `model "${request.model}" not found, try pulling it first`,
          type: 'api_error', param: null, code: null,
        },
      });
    const user = request.messages.find((m) => m.role === 'user').content;
    const pieces = piecesOf(answerFor(user));
    const header = { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' };
    if (options.dialect === 'llama.cpp') header.Server = 'llama.cpp';
    res.writeHead(200, header);
    const send = async (text) => {
      res.write(text);
      await sleep(options.delayMs);
      if (options.keepAlive) res.write(': keep-alive\n\n');
    };
    const data = (value) => send(`data: ${JSON.stringify(value)}\n\n`);
    const error = { code: 500, message: 'the model runner stopped', type: 'server_error' };
    if (options.dialect === 'llama.cpp') await data(llamaChunk({ role: 'assistant', content: null }));
    for (const [i, piece] of pieces.entries()) {
      if (options.failAfter === i) {
        // llama.cpp writes an error as its own field, Ollama as a data line.
        await send(options.dialect === 'llama.cpp'
          ? `error: ${JSON.stringify(error)}\n\n`
          : `data: ${JSON.stringify({ error })}\n\n`);
        return res.end();
      }
      if (options.cutAfter === i) return res.end();
      await data(options.dialect === 'llama.cpp' ? llamaChunk({ content: piece }) : ollamaChunk(request.model, piece));
    }
    if (options.dialect === 'llama.cpp') {
      await data(llamaChunk({}, 'stop', { usage, timings: { predicted_n: 5, predicted_ms: 40 } }));
      if (options.usage) await data({ ...llamaChunk({}), choices: [], usage });
    } else {
      await data(ollamaChunk(request.model, '', 'stop'));
    }
    res.write('data: [DONE]\n\n');
    res.end();
  }

  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      if (req.method === 'GET' && req.url === '/v1/models') return listModels(res);
      if (req.method === 'POST' && req.url === '/v1/chat/completions') return chat(req, res, body);
      json(res, 404, { error: { message: `no route ${req.method} ${req.url}` } });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  const port = server.address().port;
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    set(changes) { Object.assign(options, changes); },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
