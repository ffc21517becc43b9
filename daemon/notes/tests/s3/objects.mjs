// An independent look at a bucket, through the AWS SDK's own client:
// node objects.mjs PORT BUCKET PREFIX prints one JSON object mapping each
// key to the SHA-256 of its content, so the test compares bytes without
// trusting the daemon's own S3 code.
import { createHash } from 'node:crypto';
import { S3Client, ListObjectsCommand, GetObjectCommand } from '@aws-sdk/client-s3';

const [port, bucket, prefix = ''] = process.argv.slice(2);
const client = new S3Client({
  endpoint: `http://127.0.0.1:${port}`,
  region: 'us-east-1',
  forcePathStyle: true,
  credentials: { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' },
});
const out = {};
// Pages go on from the last key seen (the first listing form): the test
// server answers an internal error to a second page of the newer form.
let after;
let page;
do {
  page = await client.send(new ListObjectsCommand({ Bucket: bucket, Prefix: prefix, Marker: after }));
  for (const item of page.Contents ?? []) {
    const object = await client.send(new GetObjectCommand({ Bucket: bucket, Key: item.Key }));
    const bytes = await object.Body.transformToByteArray();
    out[item.Key] = createHash('sha256').update(bytes).digest('hex');
    after = item.Key;
  }
} while (page.IsTruncated && (page.Contents ?? []).length > 0);
process.stdout.write(JSON.stringify(out));
