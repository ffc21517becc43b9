// A private S3-compatible server on loopback for the notes sync tests:
// node server.mjs DIR BUCKET... prints "listening PORT" on standard error
// and serves until the process that started it ends.
//
// s3rver stores the objects but does not check Signature Version 4, so
// every request is first checked here with the AWS SDK's own signer: a
// request signed with another secret gets S3's SignatureDoesNotMatch.
//
// s3rver ignores the conditions of a PUT (If-Match, If-None-Match: *) and
// of a DELETE (If-Match), so they are checked here as S3 checks them; with
// S3_NO_CONDITIONAL_DELETE set, a DELETE with a condition is answered 501,
// as by a store that knows none. With S3_HOLD set to a method and a path
// ("PUT /notes/team/a.md"), the first such request is held, "held PATH"
// printed on standard error, until the process gets SIGUSR2: the moment
// between a sync's listing and its write, in which another device may write.
import http from 'node:http';
import { SignatureV4 } from '@smithy/signature-v4';
import { Sha256 } from '@aws-crypto/sha256-js';
import S3rver from 's3rver';

const secrets = { S3RVER: 'S3RVER' };
const [directory, ...buckets] = process.argv.slice(2);
const s3 = new S3rver({
  silent: true,
  directory,
  configureBuckets: buckets.map((name) => ({ name })),
});
await s3.configureBuckets();
const serve = s3.callback();

function refuse(res, code, message, status = 403) {
  res.req.resume();  // what the client sends is read and dropped
  res.writeHead(status, { 'Content-Type': 'application/xml' });
  res.end(`<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`);
}

async function signatureHolds(req) {
  const auth = req.headers.authorization ?? '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]+)$/.exec(auth);
  if (!m) return 'missing';
  const [, key, , region, service, signedHeaders, signature] = m;
  const secret = secrets[key];
  if (!secret) return 'unknown-key';
  const url = new URL(req.url, `http://${req.headers.host}`);
  const query = {};
  for (const [k, v] of url.searchParams) query[k] = v;
  const headers = {};
  for (const name of signedHeaders.split(';')) headers[name] = req.headers[name] ?? '';
  const amzDate = req.headers['x-amz-date'];
  const date = new Date(amzDate.replace(/^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/, '$1-$2-$3T$4:$5:$6Z'));
  const signer = new SignatureV4({
    service,
    region,
    sha256: Sha256,
    uriEscapePath: false,
    credentials: { accessKeyId: key, secretAccessKey: secret },
  });
  const signed = await signer.sign(
    {
      method: req.method,
      protocol: 'http:',
      hostname: url.hostname,
      port: url.port ? Number(url.port) : undefined,
      path: url.pathname,
      query,
      headers,
    },
    { signingDate: date, signableHeaders: new Set(signedHeaders.split(';')) },
  );
  const expected = /Signature=([0-9a-f]+)/.exec(signed.headers.authorization)[1];
  return expected === signature ? 'ok' : 'mismatch';
}

let hold = process.env.S3_HOLD;
let released = () => {};
process.on('SIGUSR2', () => released());

async function holdIfAsked(req) {
  const path = new URL(req.url, 'http://x').pathname;
  if (!hold || `${req.method} ${path}` !== hold) return;
  hold = undefined;
  const release = new Promise((resolve) => { released = resolve; });
  process.stderr.write(`held ${path}\n`);
  await release;
}

// The refusal a PUT's or a DELETE's condition calls for, or null when it holds.
async function unmetCondition(req) {
  const ifMatch = req.headers['if-match'];
  const ifNoneMatch = req.headers['if-none-match'];
  if (!['PUT', 'DELETE'].includes(req.method) || (!ifMatch && !ifNoneMatch)) return null;
  if (req.method === 'DELETE' && process.env.S3_NO_CONDITIONAL_DELETE) {
    return ['NotImplemented', 'A header you provided implies functionality that is not implemented', 501];
  }
  const url = new URL(req.url, 'http://x');
  const [, bucket, ...rest] = url.pathname.split('/');
  const key = decodeURIComponent(rest.join('/'));
  const etag = await s3.store.getMetadata(bucket, key).then((m) => m.etag, () => null);
  if (ifNoneMatch === '*' && etag) return ['PreconditionFailed', 'At least one of the pre-conditions you specified did not hold', 412];
  if (ifMatch && !etag) return ['NoSuchKey', 'The specified key does not exist.', 404];
  if (ifMatch && ifMatch !== etag) return ['PreconditionFailed', 'At least one of the pre-conditions you specified did not hold', 412];
  return null;
}

const server = http.createServer((req, res) => {
  signatureHolds(req).then(
    async (verdict) => {
      if (verdict === 'unknown-key') {
        return refuse(res, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.');
      }
      if (verdict !== 'ok') {
        return refuse(res, 'SignatureDoesNotMatch',
          'The request signature we calculated does not match the signature you provided. Check your key and signing method.');
      }
      await holdIfAsked(req);
      const unmet = await unmetCondition(req);
      if (unmet) return refuse(res, ...unmet);
      serve(req, res);
    },
    (error) => refuse(res, 'AccessDenied', String(error)),
  ).catch((error) => refuse(res, 'InternalError', String(error), 500));
});
server.listen(0, '127.0.0.1', () => {
  process.stderr.write(`listening ${server.address().port}\n`);
});
// Serves until the test that started it is gone (it is also killed by the
// test's end); standard input may be /dev/null.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 1000);
